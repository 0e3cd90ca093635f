/*
 * Gets the password out of a Basic header and checks it against the expected one. basic_password
 * strips the scheme, decodes the base64 and drops the user name; malformed input gives nullopt at
 * whichever step finds it. same_secret then compares digests instead of the strings.
 */
#include "basic_auth.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace tarvik::web {
namespace {

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int digit = base64_digit(c);
        if (digit < 0) return std::nullopt;
        // count is the number of bits not yet written out, below 8 between characters; older bits
        // shift off the top. "TW" gives 19 and 22, so bits is 1238 and count 12; 1238 >> 4 is 77,
        // "M", with 4 bits left. Bits left at the end are dropped.
        bits = (bits << 6) | static_cast<unsigned>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> basic_password(std::string_view header) {
    constexpr std::string_view kScheme = "basic ";
    if (header.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = header[i];
        // Folds ASCII capitals only, so "Basic" and "BASIC" both match.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return std::nullopt;
    }
    header.remove_prefix(kScheme.size());
    while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
    const std::optional<std::string> pair = base64_decode(header);
    if (!pair) return std::nullopt;
    // The first colon ends the user name, so the password may hold more: "user:a:b" gives "a:b".
    const auto colon = pair->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return pair->substr(colon + 1);
}

bool same_secret(std::string_view given, std::string_view expected) {
    // Digests of equal length, compared without an early end: neither the
    // length nor the first differing byte shows in the time taken.
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

}  // namespace tarvik::web
