# What the MQTT programs and libraries build on: libmosquitto, toml++,
# nlohmann-json and OpenSSL (broker/ looks for toml++). Sets
# tarvik_mqtt_missing to the list of those not found, for the caller's message.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(MOSQUITTO QUIET IMPORTED_TARGET GLOBAL libmosquitto)
endif()
find_package(nlohmann_json 3 QUIET)
# OpenSSL says what was wrong with a broker's certificate (libmosquitto uses it too).
find_package(OpenSSL QUIET)

set(tarvik_mqtt_missing "")
if(NOT MOSQUITTO_FOUND)
  list(APPEND tarvik_mqtt_missing "libmosquitto (libmosquitto-dev)")
endif()
if(NOT TARVIK_TOMLPP_INCLUDE_DIR)
  list(APPEND tarvik_mqtt_missing "toml++ (libtomlplusplus-dev)")
endif()
if(NOT nlohmann_json_FOUND)
  list(APPEND tarvik_mqtt_missing "nlohmann-json (nlohmann-json3-dev)")
endif()
if(NOT OPENSSL_FOUND)
  list(APPEND tarvik_mqtt_missing "OpenSSL (libssl-dev)")
endif()
list(JOIN tarvik_mqtt_missing ", " tarvik_mqtt_missing_text)
