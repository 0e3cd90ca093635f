#include "broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::system_error(errno, std::generic_category(), "free port");
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::string& output,
            const std::vector<std::string>* env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    if (env != nullptr) {
        for (const auto& var : *env) vars.push_back(const_cast<char*>(var.c_str()));
        vars.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                               env != nullptr ? vars.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
    return pid;
}

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarvik-mqtt-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    try {
        run_or_throw({"/bin/rm", "-rf", path_});
    } catch (const std::exception&) {
        // A directory left behind harms no later test.
    }
}

std::string TempDir::write(const std::string& name, const std::string& text, int mode) const {
    const std::string path = path_ + "/" + name;
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
}

void run_or_throw(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, "/dev/null");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

Broker::Broker(std::string extra) : extra_(std::move(extra)) {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = free_port();
        try {
            launch();
        } catch (const std::runtime_error&) {
            if (attempt == 4) throw;
        }
    }
}

Broker::~Broker() {
    stop();
}

void Broker::launch() {
    // Mosquitto's stock behaviour (no tuning such as set_tcp_nodelay): what
    // the bridge and its clients meet on a broker nobody configured for them.
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\n" + extra_ +
                         "persistence false\nlog_dest file " + dir_.path() +
                         "/broker.log\nlog_type all\n";
    // Run as root, Mosquitto would become the user mosquitto, who cannot read
    // the test's files; as anyone else it stays who it is.
    if (geteuid() == 0) config += "user root\n";
    const std::string path = dir_.write("mosquitto.conf", config);
    pid_ = spawn({MOSQUITTO_BROKER, "-c", path}, dir_.path() + "/broker.out");
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!accepts(port_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > give_up) {
            if (kill(pid_, 0) == 0) kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            throw std::runtime_error("mosquitto did not start: " +
                                     read_file(dir_.path() + "/broker.out"));
        }
        std::this_thread::sleep_for(10ms);
    }
}

void Broker::stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void Broker::start() {
    if (pid_ < 0) launch();
}

std::string Broker::log() const {
    return read_file(dir_.path() + "/broker.log");
}

NotABroker::NotABroker() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::system_error(errno, std::generic_category(), "not-a-broker server");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            static const char banner[] = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
            (void)!write(client, banner, sizeof banner - 1);
            // What the client sent is read to its end, so that closing
            // resets nothing before the client has read the banner.
            shutdown(client, SHUT_WR);
            timeval bound{2, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            char sink[256];
            while (read(client, sink, sizeof sink) > 0) {
            }
            close(client);
        }
    });
}

NotABroker::~NotABroker() {
    shutdown(fd_, SHUT_RDWR);  // ends the accept()
    if (thread_.joinable()) thread_.join();
    close(fd_);
}

}  // namespace tarvik::test
