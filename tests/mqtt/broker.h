// A Mosquitto broker of the test's own, on a free loopback port, with its
// configuration, log and files in a fresh directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvik::test {

// A fresh directory under the temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `text` to path()/name with `mode`; returns the full path.
    std::string write(const std::string& name, const std::string& text, int mode = 0600) const;

  private:
    std::string path_;
};

// Starts argv[0] (a path) with standard input from /dev/null and standard
// output and error appended to `output`; env, if given, is its whole
// environment (else this process's). Throws std::system_error.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output,
            const std::vector<std::string>* env = nullptr);

// Runs a program to its end (for openssl, mosquitto_passwd); throws when it fails.
void run_or_throw(const std::vector<std::string>& argv);

class Broker {
  public:
    // `extra` is added to the listener's configuration (e.g. password_file,
    // acl_file, TLS files); with `tls` the listener takes TLS only.
    explicit Broker(std::string extra = "allow_anonymous true\n");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    void stop();
    // Starts again on the same port, with nothing retained.
    void start();
    std::string log() const;

  private:
    void launch();
    TempDir dir_;
    std::string extra_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A server on a free loopback port that is no MQTT broker: it greets each
// connection as an SSH server would and hangs up.
class NotABroker {
  public:
    NotABroker();
    ~NotABroker();
    NotABroker(const NotABroker&) = delete;
    NotABroker& operator=(const NotABroker&) = delete;
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tarvik::test
