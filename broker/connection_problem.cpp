/*
 * Turns a failed connection into text for a person and, for a failure before the login was
 * answered, an errno value for programs. connection_problem groups libmosquitto's codes by cause
 * and takes errno as an argument, so calls made in between cannot change it. refused_login instead
 * words the broker's own reason and names where the login came from.
 */
#include "connection_problem.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "tls_check.h"

namespace tarvik::mqtt {

ConnectionProblem connection_problem(int rc, int error, const ClientSetup& setup) {
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            if (error != 0) return {std::strerror(error), error};
            // The server closed in the middle of what it sent instead of a
            // CONNACK: libmosquitto leaves errno 0 then.
            [[fallthrough]];
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_MALFORMED_PACKET:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_DUPLICATE_PROPERTY:
        case MOSQ_ERR_OVERSIZE_PACKET:
            return {"the server there is not an MQTT broker (protocol error)", EPROTO};
        case MOSQ_ERR_TLS: {
            // The library's code says only that TLS failed, so the certificate check looks for the
            // cause; if it finds none, the text below asks about the likely ones.
            const std::string problem = tls_certificate_problem(setup);
            if (!problem.empty()) return {"the TLS handshake failed: " + problem, ECONNREFUSED};
            return {
                "the TLS handshake failed (is the broker's certificate signed by ca_file, or "
                "the system's CAs, for this host name?)",
                ECONNREFUSED};
        }
        default:
            return {mosquitto_strerror(rc), ECONNREFUSED};
    }
}

std::string refused_login(const std::string& broker, const LoginOrigin& login, int reason) {
    std::string text = "the broker " + broker + " refused the login ";
    if (login.user.empty()) {
        text += "without a user name (set " + login.user_hint + ")";
    } else {
        // User "u" from "A" without a password source, with hint "B", gives "of user 'u' (from A,
        // no password: set B)".
        text += "of user '" + login.user + "' (from " + login.user_source +
                (login.password_source.empty() ? ", no password: set " + login.password_hint
                                               : ", password from " + login.password_source) +
                ")";
    }
    return text + ": " + mosquitto_reason_string(reason);
}

}  // namespace tarvik::mqtt
