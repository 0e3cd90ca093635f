// A program started by a test, with its output read line by line under
// bounded waits. The destructor kills and reaps it if it still runs.
#ifndef TARVIK_TESTS_PROGRAMS_PROCESS_H
#define TARVIK_TESTS_PROGRAMS_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::test {

class Process {
  public:
    // Starts argv with env as its environment; stdout and stderr are pipes
    // to the test, stdin a pipe from it. Throws std::system_error.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The next line (without its newline), or nullopt on timeout or end.
    std::optional<std::string> out_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<std::string> err_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // All of stdout until the program ends (bounded by timeout).
    std::string rest_of_output(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void write_stdin(const std::string& text);
    void close_stdin();
    void signal(int sig);
    // Waits for the end; the shell's status (exit code, 128+N after
    // signal N), or nullopt if it still runs after timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    struct Stream {
        int fd = -1;
        std::string pending;
    };
    std::optional<std::string> line(Stream& s, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_ = -1;
    Stream out_;
    Stream err_;
    std::optional<int> status_;
};

// environ as a list.
std::vector<std::string> current_environment();

}  // namespace tarvik::test

#endif
