// The broker's security files for a test: a throwaway CA and a broker
// certificate it signed, for localhost and 127.0.0.1 (made with openssl in
// the test's directory), and a file of users and passwords.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "broker.h"

namespace tarvik::test {

// What is wrong with the broker's certificate, if anything.
enum class BrokerCertificate { good, other_host, expired };

struct Certificates {
    Certificates(const TempDir& dir, const std::string& name,
                 BrokerCertificate broker = BrokerCertificate::good);
    // The broker's listener configuration for TLS with these, anyone let in.
    std::string tls_listener() const;
    std::string ca, ca_key, cert, key;
};

// A Mosquitto password file in `dir` holding these users and passwords (for
// the listener's password_file); returns its path.
std::string write_broker_users(const TempDir& dir,
                               const std::vector<std::pair<std::string, std::string>>& users);

}  // namespace tarvik::test
