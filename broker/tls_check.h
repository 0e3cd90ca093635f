// Why a TLS handshake with the broker failed. libmosquitto says only that
// one did; a handshake of our own, with the same trust and host name, asks
// OpenSSL what it found wrong with the broker's certificate.
#pragma once

#include <string>

#include "client_setup.h"

namespace tarvik::mqtt {

// "the broker's certificate has expired", "... is not for host H (name
// mismatch)", "verification failed: ..."; empty when the certificate checks
// out or the broker could not be asked again (the handshake failed for
// another reason). Connects to the broker: at most about 2 s.
std::string tls_certificate_problem(const ClientSetup& setup);

}  // namespace tarvik::mqtt
