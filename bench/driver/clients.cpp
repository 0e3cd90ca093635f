/*
 * Builds the table of client programs, looking for them in the directory of the running executable
 * rather than the current one. Compiled clients are checked by execute permission, the Python one
 * by really importing its module. A client that cannot be used stays in the list with an empty
 * command and a reason, so a lookup by kind still finds it.
 */
#include "clients.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "child_run.h"

namespace tarvik::bench {
namespace {

std::string own_directory() {
    char path[PATH_MAX];
    // readlink() adds no terminating null, so the string is built from the returned length.
    // "/opt/bench/driver" yields "/opt/bench"; a failed call falls back to the current directory.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string self(path, static_cast<std::size_t>(length));
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

ClientProgram native_client(ClientKind kind, std::string name, const std::string& path,
                            std::string missing) {
    ClientProgram client{kind, std::move(name), true, {}, {}, {}};
    if (access(path.c_str(), X_OK) == 0) {
        client.command = {path};
    } else {
        client.missing = std::move(missing);
    }
    return client;
}

ClientProgram pyserial_client(const std::string& python, const std::string& script) {
    ClientProgram client{ClientKind::pyserial, "pyserial", false, {}, {}, {}};
    // Runs quietly so that a failed import prints no traceback. An interpreter that cannot start,
    // a failed import and a probe killed after 20 seconds all end up as "not installed".
    const ChildResult probe =
        run_child({python, "-c", "import serial"}, std::chrono::seconds(20), true);
    if (!probe.started || probe.exit_status != 0) {
        client.missing = "not installed (python3-serial for " + python + ")";
    } else if (access(script.c_str(), R_OK) != 0) {
        // Read permission is enough, since the interpreter is what gets executed.
        client.missing = "not built (" + script + " missing)";
    } else {
        client.command = {python, script};
    }
    return client;
}

}  // namespace

std::vector<ClientProgram> find_clients(const std::string& python) {
    const std::string dir = own_directory() + "/";
    // Kept in a variable because, unlike the others, it needs environment entries before it joins
    // the list.
    ClientProgram serialport =
        native_client(ClientKind::serialport, "libserialport", dir + "tarvik-bench-serialport",
                      "not installed (libserialport-dev at configure time)");
    // A client built with AddressSanitizer refuses to start under a preload
    // library unless told not to mind.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // run_child drops an inherited variable that is also given here, so the user's ASAN_OPTIONS
    // must be carried over by hand: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". An inherited LD_PRELOAD is replaced.
    serialport.environment = {
        "LD_PRELOAD=" + dir + "libtarvik-bench-modem-lines.so",
        std::string("ASAN_OPTIONS=") +
            (asan != nullptr && *asan != '\0' ? asan + std::string(":") : "") +
            "verify_asan_link_order=0"};
    return {
        native_client(ClientKind::library, "TarvikLib (C API)", dir + "tarvik-bench-lib",
                      "not built"),
        native_client(ClientKind::board, "tarvik::Board (C++ API)", dir + "tarvik-bench-board",
                      "not built"),
        native_client(ClientKind::bytewise, "byte by byte, waiting in poll() (before)",
                      dir + "tarvik-bench-bytewise", "not built"),
        native_client(ClientKind::spinning, "spinning reference", dir + "tarvik-bench-spin",
                      "not built"),
        serialport,
        pyserial_client(python, dir + "tarvik-bench-pyserial.py"),
        native_client(ClientKind::floor, "minimal: one write, one blocking read",
                      dir + "tarvik-bench-floor", "not built"),
    };
}

// The reference points into the caller's vector and is valid only as long as that element is. A
// list from find_clients holds each kind once, so the throw is for lists built otherwise.
const ClientProgram& client(const std::vector<ClientProgram>& clients, ClientKind kind) {
    for (const auto& candidate : clients)
        if (candidate.kind == kind) return candidate;
    throw std::logic_error("unknown client");
}

}  // namespace tarvik::bench
