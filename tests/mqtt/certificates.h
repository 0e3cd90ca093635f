// A throwaway CA and a broker certificate it signed, for localhost and
// 127.0.0.1 (made with openssl in the test's directory).
#pragma once

#include <string>

#include "broker.h"

namespace tarvik::test {

struct Certificates {
    Certificates(const TempDir& dir, const std::string& name);
    // The broker's listener configuration for TLS with these, anyone let in.
    std::string tls_listener() const;
    std::string ca, ca_key, cert, key;
};

}  // namespace tarvik::test
