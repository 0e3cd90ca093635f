// The exchange on libserialport, used as its documentation suggests: the
// frame goes out with one blocking write, the reply comes in as its header
// and then the rest that the header's length announces, each with a
// blocking read and a timeout.
//
// libserialport is made for real ports, and two things stand in the way of
// a pseudo-terminal; both are dealt with at open time only:
//   - it looks a port "/dev/NAME" up as /sys/class/tty/NAME, where a
//     pseudo-terminal has no entry. A symbolic link to the device, named by
//     a path that begins "/dev/../../../" (which names the same place
//     whether read after /dev/ or after /sys/class/tty/), passes the look-up
//     and opens the device;
//   - it reads the modem lines, which a pseudo-terminal lacks: the driver
//     preloads modem_lines_shim.c into this client for that.
#include <libserialport.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange_loop.h"

namespace {

constexpr unsigned kTimeoutMs = 2000;
sp_port* port = nullptr;

bool check(sp_return result, const char* what) {
    if (result == SP_OK) return true;
    char* message = sp_last_error_message();
    std::fprintf(stderr, "libserialport client: %s failed (%d): %s\n", what,
                 static_cast<int>(result), message != nullptr ? message : "");
    sp_free_error_message(message);
    return false;
}

// A temporary directory holding a link "port" to the device; removed once
// the port is open.
class PortLink {
  public:
    explicit PortLink(const char* device) {
        char dir[] = "/tmp/tarvik-bench-port-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        link_ = dir_ + "/port";
        if (symlink(device, link_.c_str()) != 0) link_.clear();
    }
    ~PortLink() {
        if (!link_.empty()) unlink(link_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    // The name to give libserialport, or the device itself without a link.
    std::string name(const char* device) const {
        return link_.empty() ? device : "/dev/../../.." + link_;
    }

  private:
    std::string dir_;
    std::string link_;
};

bool open_port(const char* device) {
    const PortLink link(device);
    return check(sp_get_port_by_name(link.name(device).c_str(), &port), "sp_get_port_by_name") &&
           check(sp_open(port, SP_MODE_READ_WRITE), "sp_open") &&
           check(sp_set_baudrate(port, 115200), "sp_set_baudrate") &&
           check(sp_set_bits(port, 8), "sp_set_bits") &&
           check(sp_set_parity(port, SP_PARITY_NONE), "sp_set_parity") &&
           check(sp_set_stopbits(port, 1), "sp_set_stopbits") &&
           check(sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE), "sp_set_flowcontrol");
}

bool exchange() {
    const auto& request = tarvik::bench::kRequest;
    if (sp_blocking_write(port, request, sizeof request, kTimeoutMs) !=
        static_cast<int>(sizeof request))
        return false;
    std::uint8_t reply[4 + 255 + 2];
    if (sp_blocking_read(port, reply, 4, kTimeoutMs) != 4 || reply[0] != 0x01) return false;
    const int rest = reply[3] + 2;
    if (sp_blocking_read(port, reply + 4, static_cast<std::size_t>(rest), kTimeoutMs) != rest)
        return false;
    return 4 + rest == sizeof tarvik::bench::kReply &&
           std::memcmp(reply, tarvik::bench::kReply, sizeof tarvik::bench::kReply) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tarvik::bench::run_exchange_loop(argc, argv, {open_port, exchange});
}
