// The board's command codes as the tests know them: written down here on
// their own, so that a wrong code in the code under test cannot also be
// the tests' expectation.
#pragma once

#include <cstdint>

namespace tarvik::test::code {

constexpr std::uint8_t product_id = 0;
constexpr std::uint8_t read_mode = 11;
constexpr std::uint8_t pin_mode = 12;
constexpr std::uint8_t digital_read = 13;
constexpr std::uint8_t digital_write = 14;
constexpr std::uint8_t analog_read = 15;
constexpr std::uint8_t analog_read_raw = 16;
constexpr std::uint8_t analog_write = 17;
constexpr std::uint8_t servo_write = 18;
constexpr std::uint8_t servo_read = 19;
constexpr std::uint8_t read_distance = 20;

}  // namespace tarvik::test::code
