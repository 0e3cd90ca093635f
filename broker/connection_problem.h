// Why a connection to the broker failed, as the bridge and the remote boards
// both say it: it ended before the broker answered the login, or the broker
// refused the login.
#pragma once

#include <string>

#include "client_setup.h"

namespace tarvik::mqtt {

struct ConnectionProblem {
    std::string text;  // for a person
    int error;         // an errno value, for programs
};

// `rc`: libmosquitto's code; `error`: the errno value behind it. Only for a
// connection that had no answer to its login yet: after a refused login
// libmosquitto ends with a protocol error too. A failed TLS handshake is
// looked into with `setup`'s trust (tls_check.h): it connects once more.
ConnectionProblem connection_problem(int rc, int error, const ClientSetup& setup);

// Who logged in, and where each part came from; never the password itself.
struct LoginOrigin {
    std::string user;             // empty: none
    std::string user_source;      // where the user name came from
    std::string password_source;  // where the password came from; empty: none
    std::string user_hint;        // how to give a user name
    std::string password_hint;    // how to give a password file
};

// "the broker H:P refused the login of user 'u' (from ..., password from
// ...): Not authorized"; `reason` is the CONNACK's MQTT 5 reason code.
std::string refused_login(const std::string& broker, const LoginOrigin& login, int reason);

}  // namespace tarvik::mqtt
