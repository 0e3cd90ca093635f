/*
 * Runs an emulated board and the bridge program as a separate process, so that tests can watch one
 * act on the other. The board sits on a pseudo-terminal behind a symbolic link whose path stays
 * the same, which lets it be unplugged and plugged in again under one device name. Commands that
 * change the board are recorded under a mutex, and each one wakes the tests waiting for it. The
 * process is followed through its exit status and its log file, both polled up to a bound. The
 * configuration text ties the two together by naming the broker and the device.
 */
#include "bridge_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// Keeps other commands, such as reads, out of the recorded writes.
bool changes_board(std::uint8_t command) {
    // pin mode, digital write, analog write, servo write
    return command == 12 || command == 14 || command == 17 || command == 18;
}

}  // namespace

const char* const kBridge = TARVIK_MQTT;
const char* const kBridgeWithGpioDouble = TARVIK_MQTT_GPIO_DOUBLE;

EmulatedBoard::EmulatedBoard(std::string link) : link_(std::move(link)) {
    plug_in();
}

EmulatedBoard::~EmulatedBoard() {
    unplug();
}

// Can be called again at any time: a board still plugged in is unplugged first. Every call makes a
// new pseudo-terminal and emulator, while the writes recorded so far are kept.
void EmulatedBoard::plug_in() {
    unplug();
    pty_ = std::make_unique<sim::Pty>();
    emulator_ =
        std::make_unique<sim::Emulator>(pty_->release_master(), sim::Emulator::Ownership::own);
    emulator_->with_board([](sim::Board& board) {
        board.set_servo_seconds_per_60_degrees(0);
        board.set_distance(300);
    });
    // Set before start, so that the first exchange is already seen.
    emulator_->set_observer([this](const sim::Exchange& exchange) {
        if (!changes_board(exchange.request.command)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({exchange.request.command, exchange.request.payload, exchange.received});
        written_.notify_all();
    });
    emulator_->start();
    // symlink fails if its target name exists, so a leftover temporary is removed first. rename
    // then replaces the link in one step, and a program opening it never finds it half made.
    const std::string temporary = link_ + ".new";
    unlink(temporary.c_str());
    if (symlink(pty_->slave_path().c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "link " + link_);
}

// The link goes first, so that nobody opens the old terminal through it during the hang-up.
// Without an emulator there is nothing to do, which makes repeated calls harmless.
void EmulatedBoard::unplug() {
    if (!emulator_) return;
    unlink(link_.c_str());
    emulator_->hang_up();
    emulator_->stop();
    emulator_.reset();
    pty_.reset();
}

std::vector<BoardWrite> EmulatedBoard::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<BoardWrite> EmulatedBoard::writes_of(std::uint8_t command) const {
    std::vector<BoardWrite> found;
    for (const auto& write : writes()) {
        if (write.command == command) found.push_back(write);
    }
    return found;
}

// Counts the writes since the object was made, not since this call, so it returns at once if
// enough are already there. A test expecting a second write of the same command has to ask for 2.
// Returns false when the bound passes first.
bool EmulatedBoard::wait_for_writes(std::uint8_t command, std::size_t count,
                                    std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, bound, [&] {
        std::size_t seen = 0;
        for (const auto& write : writes_) seen += write.command == command;
        return seen >= count;
    });
}

BridgeProcess::BridgeProcess(const std::string& program, const std::vector<std::string>& args,
                             std::string log, const std::vector<std::string>& extra_env)
    : log_(std::move(log)) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // A TARVIK_DEVICE from the surrounding shell is not handed on, so it cannot influence the
        // test. One given in extra_env still gets through.
        if (std::string(*e).rfind("TARVIK_DEVICE=", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_ = spawn(argv, log_, &env);
}

// Nothing is left to do if the process was already waited for or has no valid id. Otherwise it
// gets 10 seconds to end after SIGTERM before SIGKILL follows.
BridgeProcess::~BridgeProcess() {
    if (status_ >= 0 || pid_ < 0) return;
    kill(pid_, SIGTERM);
    if (wait(10s) < 0) {
        kill(pid_, SIGKILL);
        wait(10s);
    }
}

void BridgeProcess::signal(int sig) {
    // Once the process has been waited for, its id may belong to another one, so no signal is
    // sent.
    if (status_ < 0) kill(pid_, sig);
}

// Returns the exit code, or 128 plus the signal number, so SIGKILL (9) gives 137. -1 means still
// running when the bound passed. The result is kept because waitpid can collect a child only once.
int BridgeProcess::wait(std::chrono::milliseconds bound) {
    if (status_ >= 0) return status_;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() > give_up) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

std::string BridgeProcess::log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the whole log afresh every 10 ms, so text written before the call counts too.
bool BridgeProcess::wait_for_log(const std::string& text, std::chrono::milliseconds bound) const {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The extra parts are inserted as they are. mqtt_extra lands under [mqtt] and board_extra under
// [[board]], ahead of the entities, because in TOML a key belongs to the last table opened. Given
// entities replace the default pair entirely.
std::string bridge_config(const std::string& broker_url, const std::string& device,
                          const std::string& mqtt_extra, const std::string& board_extra,
                          const std::string& entities) {
    std::string text = "[mqtt]\nbroker = \"" + broker_url + "\"\n" + mqtt_extra +
                       "\n[[board]]\nname = \"robot1\"\ndevice = \"" + device + "\"\n" +
                       board_extra + "\n";
    if (!entities.empty()) return text + entities;
    // One input and one output are enough for the behaviours these tests
    // look at; the built-in wiring is tested through the built-in default.
    return text + R"(
[[board.entity]]
name = "left_bumper"
kind = "switch"
pin = 22

[[board.entity]]
name = "left_servo"
kind = "servo"
pin = 0
)";
}
}  // namespace tarvik::test
