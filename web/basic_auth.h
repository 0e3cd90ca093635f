// HTTP Basic authentication against one password (any user name): the
// password is compared in constant time and never kept in a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::web {

// The password of an `Authorization: Basic ...` header value; nullopt when
// the value is not one.
std::optional<std::string> basic_password(std::string_view header);

// Whether `given` is `expected`, taking the same time whatever either holds.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace tarvik::web
