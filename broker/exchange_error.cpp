/*
 * Converts exchange errors to their text and back through one table, so both directions agree; a
 * new error needs just one new row.
 */
#include "exchange_error.h"

#include <iterator>

namespace tarvik::broker {
namespace {

struct ErrorText {
    ExchangeError error;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {ExchangeError::timeout, "timeout"}, {ExchangeError::checksum, "checksum"},
    {ExchangeError::reply, "reply"},     {ExchangeError::port, "port"},
    {ExchangeError::offline, "offline"}, {ExchangeError::invalid, "invalid"},
    {ExchangeError::busy, "busy"},
};

}  // namespace

const char* text_of(ExchangeError error) {
    for (const ErrorText& row : kErrorTexts) {
        if (row.error == error) return row.text;
    }
    // This fallback is in no row, so exchange_error_of turns "unknown" into nullopt, not into an
    // error.
    return "unknown";
}

std::optional<ExchangeError> exchange_error_of(const std::string& text) {
    for (const ErrorText& row : kErrorTexts) {
        if (text == row.text) return row.error;
    }
    return std::nullopt;
}

}  // namespace tarvik::broker
