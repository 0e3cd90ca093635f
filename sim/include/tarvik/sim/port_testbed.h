// A umockdev testbed in which a serial port (by default /dev/ttyAMA0) is a
// pseudo-terminal served from this process. Programs started with
// child_environment() see the port; nothing in the machine's real /dev is
// touched. Available when the project was built with umockdev.
#ifndef TARVIK_SIM_PORT_TESTBED_H
#define TARVIK_SIM_PORT_TESTBED_H

#include <optional>
#include <string>
#include <vector>

namespace tarvik::sim {

class PortTestbed {
  public:
    // with_port false makes a testbed in which the port does not exist.
    // Throws std::runtime_error if the testbed cannot be set up.
    explicit PortTestbed(bool with_port = true, std::string device = "/dev/ttyAMA0");
    ~PortTestbed();
    PortTestbed(const PortTestbed&) = delete;
    PortTestbed& operator=(const PortTestbed&) = delete;

    // The pty master behind the port, or -1 without one. It belongs to the
    // testbed: serve it with Emulator::Ownership::borrow, never close it.
    int master_fd() const { return master_fd_; }
    const std::string& root() const { return root_; }
    const std::string& device() const { return device_; }

    // base (e.g. environ) with the variables a program needs to see the
    // testbed: LD_PRELOAD with umockdev's preload library first, UMOCKDEV_DIR,
    // and verify_asan_link_order=0 added to ASAN_OPTIONS (a program built
    // with AddressSanitizer refuses to start under a preload library
    // otherwise). Throws std::runtime_error when the preload library is
    // not installed.
    std::vector<std::string> child_environment(const char* const* base) const;

    // Where umockdev's preload library is, if installed.
    static std::optional<std::string> preload_library();

  private:
    void* testbed_ = nullptr;  // UMockdevTestbed*, kept out of this header
    std::string device_;
    std::string root_;
    int master_fd_ = -1;
};

}  // namespace tarvik::sim

#endif
