# tarvik_install_service_unit(PROGRAM COMPONENT): installs PROGRAM's systemd
# unit, made from PROGRAM.service.in beside the caller, into
# <prefix>/lib/systemd/system. The unit names the program where this install
# puts it (@TARVIK_UNIT_PROGRAM@): it is made at install time, so that
# cmake --install --prefix and the packages' prefix hold too.
function(tarvik_install_service_unit program component)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(unit_program "${CMAKE_INSTALL_BINDIR}/${program}")
  else()
    set(unit_program "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}")
  endif()
  # One staged copy per prefix: installs to different prefixes may run at once.
  install(CODE "set(TARVIK_UNIT_PROGRAM \"${unit_program}\")
    string(MD5 prefix_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(unit \"${CMAKE_CURRENT_BINARY_DIR}/unit/\${prefix_key}/${program}.service\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${program}.service.in\" \"\${unit}\" @ONLY)
    file(INSTALL \"\${unit}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")"
          COMPONENT ${component})
endfunction()
