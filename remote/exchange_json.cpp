#include "exchange_json.h"

#include <nlohmann/json.hpp>

namespace tarvik::remote {
namespace {

using nlohmann::json;

std::uint8_t byte_of(const json& value) {
    if (!value.is_number_unsigned() || value.get<unsigned>() > 255)
        throw std::invalid_argument("not a byte 0-255");
    return static_cast<std::uint8_t>(value.get<unsigned>());
}

}  // namespace

std::string request_text(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                         std::size_t length) {
    const json request = {{"address", address},
                          {"command", command},
                          {"payload", std::vector<std::uint8_t>(payload, payload + length)}};
    return request.dump();
}

bool parse_answer(const std::string& text, Answer& answer, std::string& problem) {
    answer = Answer{};
    try {
        const json parsed = json::parse(text);
        if (!parsed.is_object()) throw std::invalid_argument("not an object");
        if (parsed.contains("error")) {
            answer.error = parsed.at("error").get<std::string>();
            if (parsed.contains("message"))
                answer.message = parsed.at("message").get<std::string>();
            return true;
        }
        answer.is_reply = true;
        answer.address = byte_of(parsed.at("address"));
        answer.command = byte_of(parsed.at("command"));
        const json& payload = parsed.at("payload");
        if (!payload.is_array() || payload.size() > 255)
            throw std::invalid_argument("payload: not an array of at most 255 bytes");
        for (const json& value : payload) answer.payload.push_back(byte_of(value));
        return true;
    } catch (const std::exception& error) {
        problem = std::string("the bridge's answer is not an exchange reply: ") + error.what();
        return false;
    }
}

}  // namespace tarvik::remote
