// A throwaway CA and a broker certificate it signed, for localhost and
// 127.0.0.1 (made with openssl in the test's directory).
#pragma once

#include <string>

#include "broker.h"

namespace tarvik::test {

struct Certificates {
    Certificates(const TempDir& dir, const std::string& name);
    std::string ca, ca_key, cert, key;
};

}  // namespace tarvik::test
