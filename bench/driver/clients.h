// The client programs the benchmark measures, and whether each is there.
#ifndef TARVIK_BENCH_CLIENTS_H
#define TARVIK_BENCH_CLIENTS_H

#include <string>
#include <vector>

namespace tarvik::bench {

// library: the C API; board: the C++ API; bytewise: frames one byte per
// system call (the library's frame I/O before); floor: one write, one read.
enum class ClientKind { library, board, bytewise, spinning, serialport, pyserial, floor };

struct ClientProgram {
    ClientKind kind;
    std::string name;     // as the table shows it
    bool native = false;  // a compiled program (worth running under callgrind)
    // The command without its DEVICE COUNT SECONDS arguments; empty when the
    // client is not available, and then `missing` says why.
    std::vector<std::string> command;
    std::vector<std::string> environment;  // "NAME=value" it needs on top of ours
    std::string missing;

    bool available() const { return !command.empty(); }
};

// Every client, looked for next to the running driver. python is the
// interpreter for the pyserial client.
std::vector<ClientProgram> find_clients(const std::string& python);

const ClientProgram& client(const std::vector<ClientProgram>& clients, ClientKind kind);

}  // namespace tarvik::bench

#endif
