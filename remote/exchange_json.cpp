/*
 * Writes an exchange request as JSON text and reads the bridge's answer back into an Answer,
 * reporting bad text through `problem` instead of an exception.
 */
#include "exchange_json.h"

#include <nlohmann/json.hpp>

#include "exchange_frame_json.h"

namespace tarvik::remote {

using nlohmann::json;

std::string request_text(std::uint8_t address, std::uint8_t command, const std::uint8_t* payload,
                         std::size_t length) {
    return mqtt::frame_json(address, command, payload, length).dump();
}

bool parse_answer(const std::string& text, Answer& answer, std::string& problem) {
    // Clears what an earlier call left. After a false return the answer may be half filled,
    // is_reply included, so callers must go by the return value.
    answer = Answer{};
    try {
        const json parsed = json::parse(text);
        if (!parsed.is_object()) throw std::invalid_argument("not an object");
        // An "error" key decides the case, even beside reply fields; is_reply then stays false.
        if (parsed.contains("error")) {
            answer.error = parsed.at("error").get<std::string>();
            if (parsed.contains("message"))
                answer.message = parsed.at("message").get<std::string>();
            return true;
        }
        answer.is_reply = true;
        answer.address = mqtt::json_byte(parsed.at("address"));
        answer.command = mqtt::json_byte(parsed.at("command"));
        answer.payload = mqtt::json_payload(parsed.at("payload"));
        return true;
    } catch (const std::exception& error) {
        // Missing keys end here too: {} parses, but at("address") throws.
        problem = std::string("the bridge's answer is not an exchange reply: ") + error.what();
        return false;
    }
}

}  // namespace tarvik::remote
