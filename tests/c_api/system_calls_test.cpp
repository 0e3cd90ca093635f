// How many system calls a frame costs, seen through wrappers of read() and
// write() that the linker puts in front of the library's calls.
#include <sys/types.h>

#include <string>
#include <vector>

#include "board_link_fixture.h"

namespace {
int watched_fd = -1;
std::size_t short_write = 0;  // when not 0, the next write takes at most this many bytes
std::vector<std::size_t> write_sizes;
std::vector<std::size_t> read_sizes;
}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void* data, std::size_t count);
ssize_t __real_read(int fd, void* into, std::size_t count);

ssize_t __wrap_write(int fd, const void* data, std::size_t count) {
    if (fd != watched_fd) return __real_write(fd, data, count);
    write_sizes.push_back(count);
    const std::size_t taken = short_write != 0 && short_write < count ? short_write : count;
    short_write = 0;
    return __real_write(fd, data, taken);
}

ssize_t __wrap_read(int fd, void* into, std::size_t count) {
    const ssize_t got = __real_read(fd, into, count);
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
        watched_fd = serial;
        write_sizes.clear();
        read_sizes.clear();
    }
    void TearDown() override {
        watched_fd = -1;
        BoardLinkTest::TearDown();
    }
};

TEST_F(SystemCalls, AFrameIsOneWrite) {
    const unsigned char payload[] = {0x00, 0xF4, 0x01};
    com_put_packet(serial, 0, 0x12, payload, sizeof payload);
    com_put_packet(serial, 0, 0x30, nullptr, 0);
    EXPECT_EQ(write_sizes, (std::vector<std::size_t>{9, 6}));
    EXPECT_EQ(hex(pty.drain()), "01 00 12 03 00 F4 01 0A 04 01 00 30 00 30 04");
}

TEST_F(SystemCalls, AShortWriteGoesOnFromWhereItStopped) {
    const unsigned char payload[] = {0x00, 0xF4, 0x01};
    short_write = 3;
    com_put_packet(serial, 0, 0x12, payload, sizeof payload);
    EXPECT_EQ(write_sizes, (std::vector<std::size_t>{9, 6}));
    EXPECT_EQ(hex(pty.drain()), "01 00 12 03 00 F4 01 0A 04");
}

TEST_F(SystemCalls, ABytePrimitiveIsOneCallPerByte) {
    com_put_byte(serial, 0x41);
    pty.send({0x42});
    EXPECT_EQ(com_get_byte(serial), 0x42);
    EXPECT_EQ(write_sizes, std::vector<std::size_t>{1});
    EXPECT_EQ(read_sizes, std::vector<std::size_t>{1});
}

// Each read asks for no more bytes than the receiver is certain to consume
// of a frame at least as long as the shortest reply it accepts (here any
// frame, six bytes): six until the length is there, then the rest of payload,
// checksum and the byte where the end byte belongs, then one at a time while
// it skips to the end byte.
struct ReadCase {
    const char* name;
    Bytes input;
    std::vector<std::size_t> reads;
};

class ReceiverReads : public SystemCalls, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReceiverReads, AskForWhatWillBeConsumed) {
    const ReadCase& c = GetParam();
    pty.send(c.input);
    ASSERT_TRUE(pty.wait_slave_readable());
    com_get_packet(serial, nullptr, nullptr, buffer, nullptr);
    EXPECT_EQ(read_sizes, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReceiverReads,
    ::testing::Values(
        ReadCase{"clean", {0x01, 0x00, 0x13, 0x03, 0x00, 0xC4, 0x09, 0xE3, 0x04}, {6, 3}},
        ReadCase{"noise_first", {0x7F, 0x55, 0x01, 0x00, 0x0D, 0x00, 0x0D, 0x04}, {6, 2}},
        ReadCase{
            "stray_after_checksum", {0x01, 0x00, 0x0D, 0x00, 0x0D, 0xAA, 0xBB, 0x04}, {6, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik::test
