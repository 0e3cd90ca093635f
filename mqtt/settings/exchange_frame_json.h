// A frame on a board's exchange topic, as the bridge and its remote clients
// write it both ways: {"address":A,"command":C,"payload":[...]}, every number
// a byte, the payload at most 255 of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvik::mqtt {

inline nlohmann::json frame_json(std::uint8_t address, std::uint8_t command,
                                 const std::uint8_t* payload, std::size_t length) {
    return {{"address", address},
            {"command", command},
            {"payload", std::vector<std::uint8_t>(payload, payload + length)}};
}

// A byte 0-255; else std::invalid_argument.
inline std::uint8_t json_byte(const nlohmann::json& value) {
    if (!value.is_number_unsigned() || value.get<unsigned>() > 255)
        throw std::invalid_argument("not a byte 0-255");
    return static_cast<std::uint8_t>(value.get<unsigned>());
}

// A frame's payload: an array of at most 255 bytes; else std::invalid_argument.
inline std::vector<std::uint8_t> json_payload(const nlohmann::json& value) {
    if (!value.is_array() || value.size() > 255)
        throw std::invalid_argument("payload: not an array of at most 255 bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& item : value) bytes.push_back(json_byte(item));
    return bytes;
}

}  // namespace tarvik::mqtt
