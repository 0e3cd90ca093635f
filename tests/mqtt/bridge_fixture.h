// The pieces of a bridge test: the emulated board on a pseudo-terminal
// behind a stable path (so that a test can pull the link and plug in a new
// one), tarvik-mqtt as a child process with its log in a file, and a
// configuration for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace tarvik::test {

// One request that changes the board (pin mode, writes), as the emulator saw it.
struct BoardWrite {
    std::uint8_t command = 0;
    sim::Bytes payload;
    std::chrono::steady_clock::time_point received;
};

class EmulatedBoard {
  public:
    // The board's port appears at `link` (a symbolic link to the pseudo-terminal).
    explicit EmulatedBoard(std::string link);
    ~EmulatedBoard();

    sim::Emulator& emulator() { return *emulator_; }
    const std::string& path() const { return link_; }
    // The link goes: the pseudo-terminal hangs up and its path goes away.
    void unplug();
    // A new pseudo-terminal at the same path, with a new board.
    void plug_in();
    // Every request that changed the board, in order.
    std::vector<BoardWrite> writes() const;
    // Those with one command code.
    std::vector<BoardWrite> writes_of(std::uint8_t command) const;
    // Waits until `count` requests with `command` have arrived; false after `bound`.
    bool wait_for_writes(std::uint8_t command, std::size_t count,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  private:
    std::string link_;
    std::unique_ptr<sim::Pty> pty_;
    std::unique_ptr<sim::Emulator> emulator_;
    mutable std::mutex mutex_;
    mutable std::condition_variable written_;
    std::vector<BoardWrite> writes_;
};

class BridgeProcess {
  public:
    // Starts `program` with args; its standard output and error go to `log`.
    BridgeProcess(const std::string& program, const std::vector<std::string>& args, std::string log,
                  const std::vector<std::string>& extra_env = {});
    ~BridgeProcess();

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // The shell's status (128+N after signal N); -1 if it still runs after bound.
    int wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
    std::string log() const;
    // Waits until the log holds `text`.
    bool wait_for_log(const std::string& text,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  private:
    pid_t pid_ = -1;
    std::string log_;
    int status_ = -1;
};

// A configuration file for one board on `device`, served through `broker_url`.
// `mqtt_extra` goes into [mqtt], `board_extra` into [[board]], and `entities`
// after it (when empty: the switch left_bumper on 22 and the servo left_servo on 0).
std::string bridge_config(const std::string& broker_url, const std::string& device,
                          const std::string& mqtt_extra = "", const std::string& board_extra = "",
                          const std::string& entities = "");

// The built program paths.
extern const char* const kBridge;
extern const char* const kBridgeWithGpioDouble;

}  // namespace tarvik::test
