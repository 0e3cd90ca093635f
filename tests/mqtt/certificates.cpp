#include "certificates.h"

namespace tarvik::test {

Certificates::Certificates(const TempDir& dir, const std::string& name, BrokerCertificate broker) {
    const std::string base = dir.path() + "/" + name;
    ca = base + "-ca.pem";
    ca_key = base + "-ca.key";
    cert = base + "-broker.pem";
    key = base + "-broker.key";
    const std::string csr = base + "-broker.csr";
    const std::string ext =
        dir.write(name + "-ext.cnf", broker == BrokerCertificate::other_host
                                         ? "subjectAltName=DNS:elsewhere.invalid\n"
                                         : "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // -1: it ended a day after it began, a day ago.
    const std::string days = broker == BrokerCertificate::expired ? "-1" : "2";
    run_or_throw({OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=Throwaway test CA " + name, "-keyout", ca_key, "-out", ca});
    run_or_throw({OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                  "-keyout", key, "-out", csr});
    run_or_throw({OPENSSL, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                  "-CAcreateserial", "-days", days, "-extfile", ext, "-out", cert});
}

std::string Certificates::tls_listener() const {
    return "allow_anonymous true\ncafile " + ca + "\ncertfile " + cert + "\nkeyfile " + key + "\n";
}

std::string write_broker_users(const TempDir& dir,
                               const std::vector<std::pair<std::string, std::string>>& users) {
    const std::string path = dir.write("users", "");
    for (const auto& [user, password] : users)
        run_or_throw({MOSQUITTO_PASSWD, "-b", path, user, password});
    return path;
}

}  // namespace tarvik::test
