// What the two byte-at-a-time clients share: one system call per byte in
// both directions, on a non-blocking descriptor. They differ only in how
// they wait for a byte that is not there yet (spinning, or in poll()).
#ifndef TARVIK_BENCH_BYTE_AT_A_TIME_H
#define TARVIK_BENCH_BYTE_AT_A_TIME_H

namespace tarvik::bench {

enum class ByteWait { spin, poll };

// Opens device non-blocking and raw at 115200; `who` names the client in
// messages. Returns false (after saying why on stderr) on failure.
bool open_byte_port(const char* device, const char* who, ByteWait how);
// One exchange: the request byte by byte, the reply byte by byte with its
// checksum checked. A port that fails ends the process.
bool exchange_byte_at_a_time();

}  // namespace tarvik::bench

#endif
