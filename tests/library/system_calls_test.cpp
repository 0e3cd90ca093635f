// How many system calls a frame costs, seen through wrappers of read() and
// write() that the linker puts in front of the library's calls.
#include <sys/types.h>

#include <vector>

#include "board_link_fixture.h"

namespace {
// -1 matches no open descriptor, so nothing is recorded until SetUp names the port.
int watched_fd = -1;
std::vector<std::size_t> write_sizes;
std::vector<std::size_t> read_sizes;
}  // namespace

extern "C" {
// With the linker's wrap option, calls to write and read land in the __wrap_ functions, and the
// __real_ names lead to the original ones. The prefixes are fixed by the linker.
ssize_t __real_write(int fd, const void* data, std::size_t count);
ssize_t __real_read(int fd, void* into, std::size_t count);

ssize_t __wrap_write(int fd, const void* data, std::size_t count) {
    if (fd == watched_fd) write_sizes.push_back(count);
    return __real_write(fd, data, count);
}

ssize_t __wrap_read(int fd, void* into, std::size_t count) {
    const ssize_t got = __real_read(fd, into, count);
    // Records the size asked for, and only when data came. Attempts that find nothing, fail or
    // meet the end of file are left out.
    if (fd == watched_fd && got > 0) read_sizes.push_back(count);
    return got;
}
}

namespace tarvik::test {
namespace {

class SystemCalls : public BoardLinkTest {
  protected:
    void SetUp() override {
        BoardLinkTest::SetUp();
        // The base class opens the port and sets serial, so it goes first. Clearing afterwards
        // starts each test from empty lists.
        watched_fd = serial;
        write_sizes.clear();
        read_sizes.clear();
    }
    void TearDown() override {
        // Watching stops before the port is closed, since its descriptor number may be reused.
        watched_fd = -1;
        BoardLinkTest::TearDown();
    }
};

TEST_F(SystemCalls, AFrameIsSevenWritesOneOfThemThePayload) {
    const unsigned char payload[] = {0x00, 0xF4, 0x01};
    com_put_packet(serial, 0, 0x12, payload, sizeof payload);
    EXPECT_EQ(write_sizes, (std::vector<std::size_t>{1, 1, 1, 1, 3, 1, 1}));
    com_put_packet(serial, 0, 0x30, nullptr, 0);
    // Seven more writes, one of them of size 0, on top of the seven above.
    EXPECT_EQ(write_sizes.size(), 14u) << "the empty payload is still written";
}

TEST_F(SystemCalls, AFrameIsReadByteByByte) {
    // A noise byte ahead of the frame, which the reader must skip. It costs a one-byte read like
    // the others.
    Bytes input{0x7F};
    const Bytes reply = frame(0, 0x13, {0x00, 0xC4, 0x09});
    input.insert(input.end(), reply.begin(), reply.end());
    pty.send(input);
    ASSERT_TRUE(pty.wait_slave_readable());
    EXPECT_EQ(com_get_packet(serial, nullptr, nullptr, buffer, nullptr), TARVIK_OK);
    EXPECT_EQ(read_sizes, std::vector<std::size_t>(input.size(), 1));
}

}  // namespace
}  // namespace tarvik::test
