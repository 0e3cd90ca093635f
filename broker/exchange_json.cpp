/*
 * Turns exchange frames and errors into JSON text and back. The writers build a JSON value and
 * pass it through one dump step; the parsers clear their output, then check every number through
 * the same byte helper. Helpers report bad input by throwing, and the parsers catch that and
 * return false with a problem text, so no parsing exception reaches the caller.
 */
#include "exchange_json.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tarvik::broker {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
    // Messages may quote what a client sent, which need not be UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json frame_json(const Frame& frame) {
    return {{"address", frame.address}, {"command", frame.command}, {"payload", frame.payload}};
}

// A byte 0-255; else std::invalid_argument.
std::uint8_t json_byte(const json& value) {
    // The parser stores -1 as signed and 1.0 as floating point, so both fail the first test; 256
    // fails the second.
    if (!value.is_number_unsigned() || value.get<unsigned>() > 255)
        throw std::invalid_argument("not a byte 0-255");
    return static_cast<std::uint8_t>(value.get<unsigned>());
}

// A frame's payload: an array of at most 255 bytes; else std::invalid_argument.
std::vector<std::uint8_t> json_payload(const json& value) {
    // The size is checked first, so an oversized array is refused before anything is reserved or
    // copied.
    if (!value.is_array() || value.size() > 255)
        throw std::invalid_argument("payload: not an array of at most 255 bytes");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const json& item : value) bytes.push_back(json_byte(item));
    return bytes;
}

}  // namespace

std::string request_text(const Frame& request) {
    return dump(frame_json(request));
}

bool parse_request(const std::string& text, Frame& request, std::string& problem) {
    // Clearing first gives an omitted address 0 and an omitted payload no bytes, even when the
    // caller reuses the frame. After a failure the frame may be partly filled.
    request = Frame{};
    try {
        const json parsed = json::parse(text);
        if (!parsed.is_object() || !parsed.contains("command"))
            throw std::invalid_argument("expected {\"command\":N, \"payload\":[...]}");
        request.command = json_byte(parsed.at("command"));
        if (parsed.contains("address")) request.address = json_byte(parsed.at("address"));
        if (parsed.contains("payload")) request.payload = json_payload(parsed.at("payload"));
        return true;
    } catch (const std::exception& error) {
        problem = std::string("not an exchange request: ") + error.what();
        return false;
    }
}

std::string answer_text(const Frame& reply) {
    return dump(frame_json(reply));
}

std::string answer_text(ExchangeError error, const std::string& message) {
    return dump({{"error", text_of(error)}, {"message", message}});
}

bool parse_answer(const std::string& text, Answer& answer, std::string& problem) {
    answer = Answer{};
    try {
        const json parsed = json::parse(text);
        if (!parsed.is_object()) throw std::invalid_argument("not an object");
        // An error key decides the form: frame fields beside it are ignored.
        if (parsed.contains("error")) {
            answer.kind = parsed.at("error").get<std::string>();
            // An unknown kind becomes a port failure, while its original text stays in kind.
            answer.error = exchange_error_of(answer.kind).value_or(ExchangeError::port);
            if (parsed.contains("message"))
                answer.message = parsed.at("message").get<std::string>();
            return true;
        }
        // Unlike in a request, all three fields are required, as at() throws for a missing one.
        // The frame is built locally, so a bad payload never leaves a half-read reply in the
        // answer.
        Frame reply;
        reply.address = json_byte(parsed.at("address"));
        reply.command = json_byte(parsed.at("command"));
        reply.payload = json_payload(parsed.at("payload"));
        answer.reply = std::move(reply);
        return true;
    } catch (const std::exception& error) {
        problem = std::string("the bridge's answer is not an exchange reply: ") + error.what();
        return false;
    }
}

}  // namespace tarvik::broker
