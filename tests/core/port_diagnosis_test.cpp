// What the library and doctor share about the machine: the number syntax,
// users and groups, who holds a port and what to say about a port that
// cannot be used, all read through a fake root.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/accounts.hpp"
#include "core/numbers.hpp"
#include "core/port_advice.hpp"
#include "core/port_holders.hpp"
#include "core/printable_text.hpp"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;
using core::HolderScanLimits;

// Both parsers run over one table, so a row shows where they part: hex goes through parse_number
// and is refused by parse_decimal. Leading zeros do not mean octal, a sign or a blank on either
// side spoils the text, and a value over 64 bits gives no number in either notation.
TEST(Numbers, PeopleWriteDecimalOrHexTheKernelDecimalOnly) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> number;   // parse_number
        std::optional<std::uint64_t> decimal;  // parse_decimal
    } cases[] = {
        {"22", 22, 22},
        {"0x16", 22, std::nullopt},
        {"0X1f", 31, std::nullopt},
        {"0x10", 16, std::nullopt},  // a pid "0x10" is no pid 16
        {"007", 7, 7},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"18446744073709551638", std::nullopt, std::nullopt},  // 2^64 + 22 must not wrap to 22
        {"0x10000000000000016", std::nullopt, std::nullopt},
        {"0xffffffffffffffff", UINT64_MAX, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"0xg", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes around the text keep the empty string and the rows with a blank readable in a
        // failure message.
        EXPECT_EQ(core::parse_number(c.text), c.number) << "'" << c.text << "'";
        EXPECT_EQ(core::parse_decimal(c.text), c.decimal) << "'" << c.text << "'";
    }
}

TEST(PrintableText, EscapesControlBytesAndCutsLongText) {
    EXPECT_EQ(core::printable_text("minicom"), "minicom");
    // The length 9 is given because the text holds a zero byte, where a plain C string would end.
    // The backslash is doubled, so an escape written by the function cannot be confused with the
    // same characters in the input.
    EXPECT_EQ(core::printable_text(std::string("a\x1b[2Jb\0c\\", 9)), "a\\x1b[2Jb\\x00c\\\\");
    EXPECT_EQ(core::printable_text("\x7f\n"), "\\x7f\\x0a");
    // The limit counts the kept text and the dots come on top: limit 8 gives eight x and three
    // dots, 11 characters.
    EXPECT_EQ(core::printable_text(std::string(100000, 'x'), 8), "xxxxxxxx...");
    // Cut before a character that does not fit whole: "é" is two bytes.
    EXPECT_EQ(core::printable_text("abc\xc3\xa9", 4), "abc...");
}

// Each test gets a fresh directory that plays the machine's root, with one port file and an empty
// lock table. The helpers take paths as the machine names them, starting with a slash, and put
// root_ in front.
class FakeRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/tarvik-fake-root-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        write("/dev/ttyAMA0", "");  // stands for the port: only its numbers matter
        // The file must exist before this call: lock_line() builds its lines from the device and
        // inode numbers kept here.
        ASSERT_EQ(::stat((root_ + "/dev/ttyAMA0").c_str(), &port_), 0);
        write("/proc/locks", "");
    }
    // remove_all deletes a symbolic link itself and not its target, so links to /dev/null or
    // /dev/ttyAMA0 leave the real devices alone.
    void TearDown() override { fs::remove_all(root_); }

    // Creates missing parent directories and replaces earlier contents, which is how a test swaps
    // the empty /proc/locks for its own.
    void write(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << contents;
    }
    // The target is stored as given, without root_, as a descriptor link in /proc would show it.
    // It need not exist, but a second link at the same path makes create_symlink throw.
    void link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::create_symlink(target, root_ + path);
    }
    // Builds a line as /proc/locks has it: the file is named by major and minor in hex and the
    // inode in decimal. With device 8:1, inode 1234 and pid 300 it holds "300 08:01:1234". A scan
    // has to match these numbers, since no path appears in the line.
    std::string lock_line(long pid) const {
        char line[128];
        std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%lu 0 EOF\n", pid,
                      major(port_.st_dev), minor(port_.st_dev),
                      static_cast<unsigned long>(port_.st_ino));
        return line;
    }
    core::HolderScan scan(const HolderScanLimits& limits = {},
                          const std::string& device = "/dev/ttyAMA0") const {
        return core::find_port_holders(core::RootFs(root_), device, limits);
    }

    std::string root_;
    struct stat port_ {};
};

// Process 300 appears in both sources and must be merged into one entry, 301 only holds a lock,
// 302 only has the port open, and 303 has another device open and must not be listed.
TEST_F(FakeRoot, AProcessThatLocksAndOpensThePortIsOneHolder) {
    write("/proc/locks", lock_line(300) + lock_line(301));
    write("/proc/300/comm", "minicom\n");
    link("/proc/300/fd/3", "/dev/ttyAMA0");
    write("/proc/301/comm", "screen\n");
    // No comm file is written for 302, so its name has to fall back to "pid 302".
    link("/proc/302/fd/4", "/dev/ttyAMA0");
    link("/proc/303/fd/0", "/dev/null");
    // Not a pid as the kernel writes one: never "kill 16".
    link("/proc/0x10/fd/5", "/dev/ttyAMA0");
    const core::HolderScan found = scan();
    // Fatal on a mismatch, because the loop below indexes three entries.
    ASSERT_EQ(found.holders.size(), 3u);
    const struct {
        long pid;
        const char* name;
        bool locked, open;
    } expected[] = {
        {300, "minicom", true, true}, {301, "screen", true, false}, {302, "pid 302", false, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found.holders[i].pid, expected[i].pid);
        EXPECT_EQ(found.holders[i].name, expected[i].name);
        EXPECT_EQ(found.holders[i].locked, expected[i].locked) << expected[i].pid;
        EXPECT_EQ(found.holders[i].open, expected[i].open) << expected[i].pid;
        EXPECT_FALSE(found.holders[i].this_process);
    }
    EXPECT_FALSE(found.cut_short);
    EXPECT_EQ(core::advise_busy_port("/dev/ttyAMA0", found, false).fix, "end it: kill 300 301 302");
}

// A descriptor's link shows the kernel's name of the device, whatever
// links the port was named through.
TEST_F(FakeRoot, APortNamedThroughLinksFindsWhoHoldsItsDevice) {
    link("/dev/serial0", "ttyAMA0");
    // A relative target counts from the link's own directory: from /dev/serial/by-id two steps up
    // give /dev/serial0, which leads on to /dev/ttyAMA0.
    link("/dev/serial/by-id/usb-board", "../../serial0");
    link("/dev/by-dir", "serial");  // a link to a directory on the way
    // These two links point at each other, so resolving either must give up with no result instead
    // of running on.
    link("/dev/loop-a", "loop-b");
    link("/dev/loop-b", "loop-a");
    link("/proc/300/fd/3", "/dev/ttyAMA0");
    for (const char* device : {"/dev/serial0", "/dev/serial/by-id/usb-board",
                               "/dev/by-dir/by-id/./usb-board", "/dev/serial/../serial0"}) {
        const core::HolderScan found = scan({}, device);
        ASSERT_EQ(found.holders.size(), 1u) << device;
        EXPECT_EQ(found.holders[0].pid, 300) << device;
    }
    const core::RootFs root(root_);
    EXPECT_EQ(root.resolved("/dev/by-dir/by-id/usb-board"), "/dev/ttyAMA0");
    EXPECT_EQ(root.resolved("/dev/loop-a"), std::nullopt);
    // A ".." at the top stays at the top, so the path cannot climb out of the fake root.
    EXPECT_EQ(root.resolved("/../dev/./ttyAMA0"), "/dev/ttyAMA0");
}

TEST_F(FakeRoot, ANameAProcessChoseIsShownEscapedAndCut) {
    write("/proc/locks", lock_line(400));
    // ESC ]0; up to BEL is the terminal sequence that sets a window title; printed raw, it would
    // act on the terminal of whoever reads the message.
    write("/proc/400/comm", "\x1b]0;owned\x07" + std::string(100000, 'x') + "\n");
    const core::HolderScan found = scan();
    ASSERT_EQ(found.holders.size(), 1u);
    const std::string& name = found.holders[0].name;
    // rfind with position 0 matches only at the start, so this is a "starts with" check.
    EXPECT_EQ(name.rfind("\\x1b]0;owned\\x07xxx", 0), 0u) << name;
    // The bound holds for the name after escaping, where one control byte has grown to four
    // characters.
    EXPECT_LE(name.size(), 100u);
    EXPECT_EQ(name.find('\x1b'), std::string::npos);
}

TEST_F(FakeRoot, TheScanStopsAtItsBoundAndSaysSo) {
    // With pid 600 below, this makes 21 processes, far more than the bound of 5, so the first scan
    // must be cut short in whatever order they are read.
    for (int pid = 500; pid < 520; ++pid)
        link("/proc/" + std::to_string(pid) + "/fd/1", "/dev/null");
    link("/proc/600/fd/1", "/dev/ttyAMA0");
    HolderScanLimits few;
    few.max_processes = 5;
    EXPECT_TRUE(scan(few).cut_short);
    EXPECT_FALSE(scan().cut_short);
    EXPECT_EQ(scan().holders.size(), 1u);
    // The library's quick form: a lock holder found, the descriptors are not read.
    write("/proc/locks", lock_line(601));
    HolderScanLimits quick;
    quick.locks_suffice = true;
    const core::HolderScan locked = scan(quick);
    // Process 600 still has the port open, so a full scan would list two holders; finding 601
    // alone shows that the descriptors were skipped.
    ASSERT_EQ(locked.holders.size(), 1u);
    EXPECT_EQ(locked.holders[0].pid, 601);
}

TEST_F(FakeRoot, UserIdsAreDecimalAndWithinRange) {
    // The good line for pi stands beside two bad ones, so a bad id must cost only its own entry.
    // In the group file, 0x14 would be 20, the id of dialout, if hex were accepted.
    write("/etc/passwd",
          "pi:x:1000:1000::/home/pi:/bin/sh\nwrap:x:4294967296:0::/:/bin/sh\n"
          "hex:x:0x10:0::/:/bin/sh\n");
    write("/etc/group", "dialout:x:20:pi\nodd:x:0x14:\n");
    const core::Accounts accounts{core::RootFs(root_)};
    EXPECT_TRUE(accounts.user("pi"));
    // 2^32 would wrap to 0, root.
    EXPECT_FALSE(accounts.user("wrap"));
    EXPECT_FALSE(accounts.user("hex"));
    EXPECT_FALSE(accounts.group("odd"));
    // An entry with a bad id is not an error of the file as a whole.
    EXPECT_EQ(accounts.group_error(), 0);
    fs::remove(root_ + "/etc/group");
    // A directory cannot be read as a file even by root, so this failure does not depend on who
    // runs the test.
    fs::create_directories(root_ + "/etc/group");
    EXPECT_NE(core::Accounts(core::RootFs(root_)).group_error(), 0);
}

// Unix checks only the first class that matches: owner, then group, then others. That is why pi as
// owner with mode 0060 is refused although the group bits allow access, and why joining a group
// helps only where the group bits grant reading and writing.
TEST(PortAccess, TheFixIsOneThatLetsTheUserOpenThePort) {
    const struct {
        const char* owner;
        const char* group;
        mode_t mode;
        bool member;
        const char* cause;  // part of the cause
        const char* fix;    // the fix starts so
    } cases[] = {
        {"root", "dialout", 0660, false, "pi is not in the group dialout",
         "sudo usermod -aG dialout pi"},
        {"root", "dialout", 0660, true, "after this login began", "log out and in again"},
        {"root", "dialout", 0600, true, "mode 0600", "sudo chmod g+rw /dev/ttyX"},
        // A pseudo-terminal another user made: joining a group does not help.
        {"root", "tty", 0600, false, "belongs to root and the group tty (mode 0600): only root",
         "give it to pi: sudo chown pi /dev/ttyX"},
        {"root", "root", 0660, false, "only root", "give it to pi"},
        {"pi", "dialout", 0060, false, "its owner may not", "sudo chmod u+rw /dev/ttyX"},
    };
    for (const auto& c : cases) {
        core::PortAccess access;
        access.user = "pi";
        access.owner = c.owner;
        access.group = c.group;
        // The file type is added as stat() reports it for a character device. The expected "mode
        // 0600" shows that the advice must print the permission bits alone.
        access.mode = S_IFCHR | c.mode;
        access.user_in_group = c.member;
        const core::PortAdvice advice = core::advise_port_access("/dev/ttyX", access);
        EXPECT_NE(advice.cause.find(c.cause), std::string::npos) << advice.cause;
        EXPECT_EQ(advice.fix.rfind(c.fix, 0), 0u) << advice.fix;
    }
}

}  // namespace
}  // namespace tarvik::test
