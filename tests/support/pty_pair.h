// A pseudo-terminal pair for playing the board: the library opens the slave
// path, the test reads requests from and writes replies to the master.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::test {

using Bytes = std::vector<std::uint8_t>;

class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master() const { return master_; }

    // Writes bytes to the master, as the board would send them.
    void send(const Bytes& bytes) const;
    // Reads exactly count bytes from the master, or fewer if none arrive
    // within the timeout.
    Bytes receive(std::size_t count,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
    // Whatever arrives at the master within the quiet period.
    Bytes drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) const;
    // Waits until the slave side has input to read (bytes sent to it have
    // crossed the line discipline).
    bool wait_slave_readable(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
    // Closes the master: the slave side hangs up.
    void hang_up();

  private:
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees EIO for a missing slave
    std::string slave_path_;
};

// A reply frame the board would send: 01 address command N payload sum 04.
Bytes frame(std::uint8_t address, std::uint8_t command, const Bytes& payload);

std::string hex(const Bytes& bytes);

}  // namespace tarvik::test
