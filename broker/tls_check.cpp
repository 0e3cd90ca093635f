/*
 * Makes a separate TLS connection to the broker just to learn what OpenSSL thinks of its
 * certificate. Trust and the expected name are set up first, then a bounded TCP connection carries
 * the handshake, and the verification code is turned into a sentence. Whatever prevents the check
 * gives an empty string, the same as a good certificate, so an empty result does not prove that
 * the certificate is good.
 */
#include "tls_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarvik::mqtt {
namespace {

// Each of connecting and the handshake; short, as a stop waits for it.
constexpr int kBoundMs = 1000;

// A TCP connection to host:port within the bound; -1 when there is none.
int connect_to(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Addresses are tried in the resolver's order until one leaves an open descriptor; a failed
    // one resets fd to -1 so that the loop goes on.
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            pollfd wait{fd, POLLOUT, 0};
            int error = errno == EINPROGRESS ? 0 : errno;
            socklen_t size = sizeof error;
            // A non-blocking connect reports its outcome later: poll() waits until the socket is
            // writable or failed, and SO_ERROR then tells which. A refused connection also wakes
            // poll(), so being writable is not proof of success.
            if (error == 0 && (poll(&wait, 1, kBoundMs) != 1 ||
                               getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0))
                error = ETIMEDOUT;
            if (error != 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    // The handshake blocks, within the bound.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Splits milliseconds into seconds and microseconds: 1000 gives 1 and 0, while 1500 would give
    // 1 and 500000. With these timeouts a read from a silent broker ends instead of blocking
    // forever.
    timeval bound{kBoundMs / 1000, (kBoundMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    return fd;
}

bool is_address(const std::string& host) {
    // The buffer fits the larger IPv6 form; only whether the text parses matters, so its content
    // is dropped.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string explain(long code, const ClientSetup& setup) {
    const std::string trust = setup.ca_file.empty()
                                  ? std::string("a CA this system trusts (or set ca_file)")
                                  : "ca_file (" + setup.ca_file + ")";
    switch (code) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the broker's certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the broker's certificate is not valid yet (is this machine's clock right?)";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the broker's certificate is not for " + setup.broker.host + " (name mismatch)";
        // These codes all mean that no chain to a trusted issuer could be built or verified, so
        // they share one message naming the trust in use.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return "verification failed: the broker's certificate is not signed by " + trust;
        default:
            return std::string("verification failed: ") + X509_verify_cert_error_string(code);
    }
}

}  // namespace

std::string tls_certificate_problem(const ClientSetup& setup) {
    if (!setup.broker.tls || setup.insecure) return {};
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) return {};
    // The trust the connection itself has (set_up_client()).
    const int loaded =
        setup.ca_file.empty()
            ? SSL_CTX_load_verify_locations(context.get(), nullptr, "/etc/ssl/certs")
            : SSL_CTX_load_verify_locations(context.get(), setup.ca_file.c_str(), nullptr);
    // Without the trust store every certificate would look untrusted, so no verdict is given.
    if (loaded != 1) return {};
    if (!setup.cert_file.empty() && !setup.key_file.empty()) {
        SSL_CTX_use_certificate_chain_file(context.get(), setup.cert_file.c_str());
        SSL_CTX_use_PrivateKey_file(context.get(), setup.key_file.c_str(), SSL_FILETYPE_PEM);
    }
    // The handshake goes on whatever the check finds: what it found is the answer.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    if (!ssl) return {};
    // An address is matched against the certificate's IP entries, a name against its DNS names.
    // Only a name is sent as SNI, which does not allow address literals. Both must be set before
    // the handshake, as verification happens during it.
    if (is_address(setup.broker.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), setup.broker.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), setup.broker.host.c_str());
        SSL_set1_host(ssl.get(), setup.broker.host.c_str());
    }
    const int fd = connect_to(setup.broker.host, setup.broker.port);
    if (fd < 0) return {};
    SSL_set_fd(ssl.get(), fd);
    // The result is ignored on purpose: a handshake that fails later may still have delivered the
    // certificate, which is all that is needed.
    SSL_connect(ssl.get());
    std::string problem;
    X509* certificate = SSL_get_peer_certificate(ssl.get());
    // OpenSSL also reports X509_V_OK when no certificate was received, so the code means something
    // only when there is one.
    if (certificate != nullptr) {
        const long code = SSL_get_verify_result(ssl.get());
        if (code != X509_V_OK) problem = explain(code, setup);
        // SSL_get_peer_certificate() returned a reference of its own, which must be released here.
        X509_free(certificate);
    }
    // SSL_set_fd() leaves the descriptor with the caller, so SSL_free() will not close it.
    close(fd);
    return problem;
}

}  // namespace tarvik::mqtt
