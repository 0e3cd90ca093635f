// doctor against fake Pis: their files under a directory given as --root, the
// port a symbolic link to the emulated board's pseudo-terminal, and the GPIO
// played by the double (line owners cannot be faked with files).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/open_failure.hpp"
#include "core/root_fs.hpp"
#include "mini_json.h"
#include "temp_dir.h"
#include "tool_fixture.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// One check as doctor reports it in JSON; a key the object lacks leaves its string empty.
struct CheckLine {
    std::string status, detail, fix;
};
// What one run of doctor left behind. The checks are keyed by the name in "check", so a name
// reported twice would keep the later line. The raw output stays beside them for failure messages.
struct DoctorRun {
    int status = -1;
    std::map<std::string, CheckLine> checks;
    std::string out, err;
};

// SetUp lays out a healthy Pi 4 under root_, and a test then changes the few files it is about, so
// a problem doctor reports comes from that change. The port leads to the emulated board, so the
// board check makes a real exchange.
class FakePi : public EmulatedPortTest {
  protected:
    // The order matters: the base fixture provides the pty, its mode and stat come next, and
    // healthy_pi4() needs root_, the pty's path and the group id in port_.
    void SetUp() override {
        EmulatedPortTest::SetUp();
        root_ = root_dir_.path();
        // A serial port's usual mode; the pty's group stands for dialout below.
        ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0660), 0);
        // Taken once. Tests that change the mode later still use port_, because they read just its
        // owner, group, device and inode, which chmod leaves alone.
        ASSERT_EQ(::stat(pty.slave_path().c_str(), &port_), 0);
        healthy_pi4();
    }

    // `path` starts with a slash and is appended to root_. An existing file is replaced, and
    // binary mode with a std::string keeps NUL bytes, which the /proc and device-tree files need.
    void write(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << contents;
    }
    // The old entry goes first, since create_symlink fails on an existing name; removing a name
    // that is not there is no error. The target is stored as given, without root_ in front, so
    // "ttyAMA0" means a neighbour in the fake /dev and an absolute path stays absolute.
    void link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::remove(root_ + path);
        fs::create_symlink(target, root_ + path);
    }
    // With port group 5 and members "pi" the first line is "dialout:x:5:pi". Passing another
    // user's name there takes pi out of the port's group.
    std::string groups(const std::string& dialout_members) const {
        // dialout first: it names the port's group even where that is gid 0.
        return "dialout:x:" + std::to_string(port_.st_gid) + ":" + dialout_members +
               "\nroot:x:0:\npi:x:4000:\n";
    }

    void healthy_pi4() {
        // The text has 30 characters and the length 31 takes in the closing NUL that device-tree
        // strings carry; without the length the string would stop before it.
        write("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
        // The [pi3] section turns the UART off and must be passed over on a Pi 4, while the
        // settings under [all] count.
        write("/boot/firmware/config.txt",
              "# comment\n[pi3]\nenable_uart=0\n[all]\nenable_uart=1\ndtoverlay=disable-bt\n");
        write("/boot/firmware/cmdline.txt", "console=tty1 root=PARTUUID=1234-02 rootwait\n");
        // The user pi has group 4000 of its own, so its way to the port is the member list in
        // /etc/group, not the primary group.
        write("/etc/passwd", "root:x:0:0::/root:/bin/bash\npi:x:4000:4000::/home/pi:/bin/bash\n");
        write("/etc/group", groups("pi"));
        link("/dev/ttyAMA0", pty.slave_path());
        link("/dev/serial0", "ttyAMA0");
        // No locks, and one process whose descriptor leads elsewhere: the search for holders has
        // something to go through and must come up empty.
        write("/proc/locks", "");
        write("/proc/1/comm", "systemd\n");
        // Arguments in /proc/PID/cmdline each end in a NUL, so one is added by hand.
        write("/proc/1/cmdline", std::string("/sbin/init") + '\0');
        link("/proc/1/fd/0", "/dev/null");
    }

    // Runs the tool with --json and sorts its lines by check name. The user is named outright, so
    // the result does not hang on who runs the tests. `extra_env` sets what the GPIO double plays,
    // and `program` can be the real build instead.
    DoctorRun doctor(const std::vector<std::string>& extra_env = {},
                     const std::string& program = TARVIK_TOOL_GPIO_DOUBLE,
                     const std::string& device = "/dev/ttyAMA0") {
        const ToolRun run = run_program(
            program, {"--json", "-d", device, "doctor", "--root", root_, "--user", "pi"},
            extra_env);
        DoctorRun result{run.status, {}, run.out, run.err};
        for (const std::string& line : lines_of(run.out)) {
            const auto object = parse_json_object(line);
            EXPECT_TRUE(object) << "not JSON: " << line;
            // A bad line fails the test but not the loop, so the remaining checks are still
            // collected.
            if (!object) continue;
            const auto field = [&](const char* key) {
                return object->count(key) ? object->at(key) : std::string();
            };
            result.checks[field("check")] = {field("status"), field("detail"), field("fix")};
        }
        return result;
    }

    // Exactly the checks named are problems, each with a fix that says `fix`.
    static void expect_problems(const DoctorRun& run,
                                const std::map<std::string, std::string>& problems) {
        // First pass, over what was reported. A check that is not in `problems` may be anything
        // but a problem, since "skipped" is as good as "ok" here. One that is named must be a
        // problem, and its fix must contain the given text.
        for (const auto& [name, check] : run.checks) {
            if (name == "summary") continue;
            const auto wanted = problems.find(name);
            if (wanted == problems.end()) {
                EXPECT_NE(check.status, "problem") << name << ": " << check.detail;
                continue;
            }
            EXPECT_EQ(check.status, "problem") << name << ": " << check.detail;
            EXPECT_NE(check.fix.find(wanted->second), std::string::npos)
                << name << ": " << check.fix;
        }
        // The pass above sees just the checks that were reported, so a wanted check that is absent
        // would slip through; the count catches it.
        for (const auto& [name, fix] : problems)
            EXPECT_EQ(run.checks.count(name), 1u) << "no check " << name << "\n" << run.out;
        // One problem is enough for exit status 1 and a summary of "problem"; with an empty map
        // both must say that all is well. at() throws when there is no summary line.
        EXPECT_EQ(run.status, problems.empty() ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(run.checks.at("summary").status, problems.empty() ? "ok" : "problem");
    }

    TempDir root_dir_{"tarvik-fake-pi"};
    std::string root_;
    // The stat of the pty itself, not of the link to it: its group and owner go into the fake /etc
    // files, its device and inode into the fake /proc/locks.
    struct stat port_ {};
};

// The baseline for the other tests: if the untouched root had a problem, their expectations would
// fail too. The single request at the end shows that the board check costs one exchange and that
// the rest of doctor sends nothing.
TEST_F(FakePi, AHealthyPi4PassesEveryCheck) {
    const DoctorRun run = doctor();
    expect_problems(run, {});
    EXPECT_EQ(run.checks.at("device").status, "ok");
    EXPECT_EQ(run.checks.at("access").detail, "pi may open /dev/ttyAMA0 (group dialout)");
    EXPECT_EQ(run.checks.at("uart").status, "ok");
    EXPECT_EQ(run.checks.at("serial0").detail, "/dev/serial0 points to ttyAMA0");
    EXPECT_EQ(run.checks.at("gpio_line").status, "ok");
    EXPECT_EQ(run.checks.at("board").detail, "the board answers on /dev/ttyAMA0: XYZ");
    EXPECT_EQ(emulator->request_count(), 1u);
}

TEST_F(FakePi, APi3WithBluetoothOnThePl011IsTold) {
    // No closing NUL this time, so the model must be recognized without one as well.
    write("/proc/device-tree/model", "Raspberry Pi 3 Model B Rev 1.2");
    fs::remove(root_ + "/boot/firmware/config.txt");
    // The older place; disable-bt only in a section for another model.
    write("/boot/config.txt", "enable_uart=1\n[pi4]\ndtoverlay=disable-bt\n");
    write("/boot/cmdline.txt", "console=tty1\n");
    link("/dev/serial0", "ttyS0");
    const DoctorRun run = doctor();
    // The fix has to name the file that was really found, /boot/config.txt, not the newer place.
    // enable_uart=1 stands before the first section and so still counts, which keeps "uart" from
    // being a problem.
    expect_problems(run, {{"bluetooth", "dtoverlay=disable-bt to /boot/config.txt"}});
    EXPECT_EQ(run.checks.at("serial0").detail, "/dev/serial0 points to ttyS0");
}

TEST_F(FakePi, ALoginConsoleOnThePortIsFound) {
    // The console is given by the alias serial0, which reaches the port through the link
    // /dev/serial0 to ttyAMA0.
    write("/boot/firmware/cmdline.txt",
          "console=serial0,115200 console=tty1 root=/dev/mmcblk0p2\n");
    std::string getty;
    for (const char* arg :
         {"/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200", "ttyAMA0", "vt220"})
        getty += std::string(arg) + '\0';
    write("/proc/612/cmdline", getty);
    write("/proc/612/comm", "agetty\n");
    const DoctorRun run = doctor();
    // The kernel's console and the running login are two problems with two fixes, and both must
    // come out of one run.
    expect_problems(run, {{"console", "remove console=serial0"},
                          {"getty", "sudo systemctl disable --now serial-getty@ttyAMA0.service"}});
}

TEST_F(FakePi, AUserOutsideTheGroupIsToldHowToJoin) {
    // The port's group keeps its name and id but lists alice alone, so the fix can still name
    // dialout.
    write("/etc/group", groups("alice"));
    expect_problems(doctor(), {{"access", "sudo usermod -aG dialout pi"}});
}

TEST_F(FakePi, TheProgramsHoldingThePortAreNamed) {
    char lock[256];
    // Builds a line in the layout of /proc/locks, with the device numbers in hex and the inode in
    // decimal. Process 4242 on device 0:24, inode 7, gives "1: FLOCK  ADVISORY  WRITE 4242 00:18:7
    // 0 EOF". The returned string is a copy, so two calls in one expression can share the buffer.
    const auto lock_line = [&](int pid) {
        std::snprintf(lock, sizeof lock, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF\n", pid,
                      major(port_.st_dev), minor(port_.st_dev),
                      static_cast<unsigned long>(port_.st_ino));
        return std::string(lock);
    };
    // Process 4242 is known by its lock alone, 4243 and 4245 by an open descriptor, 4246 by both.
    // 4244 has just /dev/null open and must not be listed.
    write("/proc/locks", lock_line(4242) + lock_line(4246));
    write("/proc/4242/comm", "minicom\n");
    write("/proc/4243/comm", "screen\n");
    link("/proc/4243/fd/5", "/dev/ttyAMA0");
    // A name longer than the kernel keeps in comm comes from the command line.
    write("/proc/4245/comm", "Tarvik_readDist\n");
    // comm holds at most 15 characters, so "Tarvik_readDist" is cut; the last part of the path in
    // the command line gives the whole name.
    write("/proc/4245/cmdline", std::string("/usr/bin/Tarvik_readDistance") + '\0');
    link("/proc/4245/fd/3", "/dev/ttyAMA0");
    link("/proc/4244/fd/1", "/dev/null");
    // Locked and open: one line for the process.
    write("/proc/4246/comm", "picocom\n");
    link("/proc/4246/fd/3", "/dev/ttyAMA0");
    const DoctorRun run = doctor();
    // The process ids come in ascending order, and 4246 stands there once although it was found in
    // two ways.
    expect_problems(run, {{"holders", "kill 4242 4243 4245 4246"}});
    const std::string& detail = run.checks.at("holders").detail;
    // rfind(text, 0) == 0 asks whether the string starts with the text; more may follow it.
    EXPECT_EQ(detail.rfind(
                  "/dev/ttyAMA0 is held by minicom (pid 4242, has it locked), screen (pid 4243, "
                  "has it open), Tarvik_readDistance (pid 4245, has it open), picocom (pid 4246, "
                  "has it locked and open)",
                  0),
              0u)
        << detail;
}

// Any local process names itself: its name reaches the terminal escaped and
// cut, and nothing in a detail cuts the plain line or its fix.
TEST_F(FakePi, AHolderNamedWithEscapesAndNulsIsShownSafely) {
    // Escape sequences first, then a name of 100000 letters: one tries the escaping, the other the
    // cutting.
    write("/proc/4300/comm", "\x1b[2J\x1b]0;pwned\x07" + std::string(100000, 'n') + "\n");
    link("/proc/4300/fd/3", "/dev/ttyAMA0");
    // The length 11 covers "dial", the NUL, "out" and ":x:"; without it the literal would end at
    // "dial". With alice as the sole member, access is a problem too, and its lines show the
    // group's name.
    write("/etc/group",
          std::string("dial\0out:x:", 11) + std::to_string(port_.st_gid) + ":alice\nroot:x:0:\n");
    // Plain text, not --json, because these are the lines a terminal shows.
    const ToolRun run = run_program(
        TARVIK_TOOL_GPIO_DOUBLE, {"-d", "/dev/ttyAMA0", "doctor", "--root", root_, "--user", "pi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    // find() on a std::string looks past a NUL, so a NUL anywhere in the output is found.
    EXPECT_EQ(run.out.find('\0'), std::string::npos);
    EXPECT_NE(run.out.find("\\x1b[2J"), std::string::npos) << run.out.substr(0, 400);
    EXPECT_NE(run.out.find("(pid 4300, has it open)"), std::string::npos);
    // The name alone is ten times this limit, so it must have been cut, and yet the process id and
    // the fix that follow it must still be there.
    EXPECT_LT(run.out.size(), 10000u);
    EXPECT_NE(run.out.find("fix: end it: kill 4300"), std::string::npos);
    EXPECT_NE(run.out.find("dial\\x00out"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fix: sudo usermod"), std::string::npos) << run.out;
}

TEST_F(FakePi, ProcessesThatCannotBeReadAreNotBlamedOnRootWhenRoot) {
    // A regular file cannot be listed as a directory by anyone, root included, so the case is the
    // same whoever runs the test.
    write("/proc/4400/fd", "");  // a descriptor list that cannot be listed
    const DoctorRun run = doctor();
    const std::string& detail = run.checks.at("holders").detail;
    EXPECT_EQ(run.checks.at("holders").status, "ok");
    // Advice to run as root makes sense just for a user who is not root; the tests may run as
    // either.
    if (geteuid() == 0)
        EXPECT_EQ(detail.find("run as root"), std::string::npos) << detail;
    else
        EXPECT_NE(detail.find("run as root"), std::string::npos) << detail;
}

// A pseudo-terminal root made, mode 0600: no group to join; the fix names
// the owner and mode and hands the port over.
TEST_F(FakePi, ARootOwnedPrivatePortNamesOwnerAndMode) {
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0600), 0);
    // Gives the port's real owner a name in the fake passwd file. If the tests run as root, uid 0
    // fits both "root" and "owner", so the detail is compared no further than "only ".
    write("/etc/passwd",
          "root:x:0:0::/root:/bin/bash\npi:x:4000:4000::/home/pi:/bin/bash\n"
          "owner:x:" +
              std::to_string(port_.st_uid) + ":0::/:/bin/sh\n");
    write("/etc/group", "tty:x:" + std::to_string(port_.st_gid) + ":\nroot:x:0:\npi:x:4000:\n");
    const DoctorRun run = doctor();
    const CheckLine& access = run.checks.at("access");
    EXPECT_EQ(access.status, "problem");
    EXPECT_NE(access.detail.find("(mode 0600): only "), std::string::npos) << access.detail;
    // Mode 0600 gives the group nothing, so joining it would not help: the fix must change the
    // owner and leave the group bits alone.
    EXPECT_NE(access.fix.find("sudo chown pi /dev/ttyAMA0"), std::string::npos) << access.fix;
    EXPECT_EQ(access.fix.find("chmod g+rw"), std::string::npos) << access.fix;
}

TEST_F(FakePi, FilesThatCannotBeReadAreNotTakenForMissing) {
    // A directory where the file should be cannot be read, as a file root
    // keeps to itself could not be.
    fs::remove(root_ + "/boot/firmware/config.txt");
    // Opening a directory may succeed but reading it as a file fails, even for root, whom a mode
    // of 0000 would not stop.
    fs::create_directories(root_ + "/boot/firmware/config.txt");
    fs::remove(root_ + "/etc/group");
    fs::create_directories(root_ + "/etc/group");
    // Makes access a problem, so that there is a fix to look at below.
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0600), 0);
    const DoctorRun run = doctor();
    EXPECT_EQ(run.checks.at("uart").status, "problem");
    EXPECT_NE(run.checks.at("uart").detail.find("/boot/firmware/config.txt could not be read"),
              std::string::npos)
        << run.checks.at("uart").detail;
    // "Missing" and "unreadable" are different answers, so the wording for a missing file must not
    // appear.
    EXPECT_EQ(run.checks.at("uart").detail.find("no config.txt"), std::string::npos);
    EXPECT_EQ(run.checks.at("access").fix.find("chgrp"), std::string::npos)
        << run.checks.at("access").fix;
}

TEST_F(FakePi, AUserWhoDoesNotExistIsSaidSoAndNothingIsChecked) {
    // Started directly, because doctor() passes --user pi.
    const ToolRun run =
        run_program(TARVIK_TOOL_GPIO_DOUBLE,
                    {"-d", "/dev/ttyAMA0", "doctor", "--root", root_, "--user", "nosuchuser"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no user 'nosuchuser'"), std::string::npos) << run.err;
    // The run ends before the board check, so the emulator has seen nothing.
    EXPECT_EQ(emulator->request_count(), 0u);
}

TEST_F(FakePi, AHeldResetLineIsNamed) {
    const DoctorRun run = doctor({"TARVIK_GPIO_HOLDERS=17=gpioset"});
    expect_problems(run, {{"gpio_line", "gpioinfo"}});
    EXPECT_NE(run.checks.at("gpio_line").detail.find("'gpioset'"), std::string::npos);
}

TEST_F(FakePi, APi5NeedsUart0) {
    write("/proc/device-tree/model", "Raspberry Pi 5 Model B Rev 1.0");
    // Overwrites the whole file, so disable-bt is gone as well; on a Pi 5 its absence must not
    // count as a problem, while enable_uart=1 alone is not enough.
    write("/boot/firmware/config.txt", "enable_uart=1\n");
    expect_problems(doctor(), {{"uart", "dtparam=uart0=on"}});
}

TEST_F(FakePi, AMissingPortAndASilentBoard) {
    // Removes the link and leaves the pty alone, so the same port can be linked again below. A
    // missing port must be one problem: the checks that depend on it may not add their own.
    fs::remove(root_ + "/dev/ttyAMA0");
    expect_problems(doctor(), {{"device", "raspi-config"}});

    link("/dev/ttyAMA0", pty.slave_path());
    emulator->inject(sim::Fault::no_reply);
    // Plain text again, to pin the layout: the fix is indented to the column where the detail
    // starts. The short timeout keeps the test quick and must turn up in the message.
    const ToolRun run =
        run_program(TARVIK_TOOL_GPIO_DOUBLE,
                    {"-t", "100", "-d", "/dev/ttyAMA0", "doctor", "--root", root_, "--user", "pi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("problem  the board does not answer on /dev/ttyAMA0 within 100 ms\n"
                           "         fix: check power and wiring"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("1 problem found"), std::string::npos) << run.out;
}

// The library's open error and doctor name a missing port alike: the same
// cause and the same fix, on a Pi and off one.
TEST_F(FakePi, AMissingPortGetsTheSameCauseAndFixFromTheLibraryAndDoctor) {
    const struct {
        const char* device;
        bool pi;
        const char* fix;      // part of the fix
        const char* not_fix;  // never in it
    } cases[] = {
        {"/dev/ttyAMA0", true, "raspi-config", "adapter"},
        {"/dev/ttyS0", true, "enable_uart=1", "adapter"},
        {"/dev/serial0", true, "raspi-config", "adapter"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true, "plug the adapter in", "raspi"},
        {"/dev/ttyAMA0", false, "USB serial adapter and name its port with -d PATH", "raspi"},
        {"/dev/ttyS0", false, "-d PATH", "raspi-config"},
        {"/dev/serial0", false, "-d PATH", "enable_uart"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", false, "plug the adapter in", "raspi"},
        // Neither a UART nor an adapter: neither hint.
        {"/dev/pts/999", true, "-d PATH", "adapter"},
        {"/dev/pts/999", false, "-d PATH", "raspi"},
    };
    // The links of the healthy Pi would make two of these devices exist. The others were never
    // created under root_.
    fs::remove(root_ + "/dev/ttyAMA0");
    fs::remove(root_ + "/dev/serial0");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.pi ? " on a Pi" : " off a Pi"));
        // The model file alone decides between "on a Pi" and "off a Pi"; write() brings it back
        // after a case that removed it.
        if (c.pi)
            write("/proc/device-tree/model", "Raspberry Pi 4 Model B Rev 1.4");
        else
            fs::remove(root_ + "/proc/device-tree/model");
        const DoctorRun run = doctor({}, TARVIK_TOOL_GPIO_DOUBLE, c.device);
        ASSERT_EQ(run.checks.count("device"), 1u) << run.out << run.err;
        const CheckLine& device = run.checks.at("device");
        EXPECT_EQ(device.status, "problem");
        // The library function runs in the test's own process, with the same root and the error an
        // open of a missing path gives.
        const std::string library =
            core::describe_open_failure(c.device, ENOENT, core::RootFs(root_));
        const std::string seen = std::string(c.device) + " does not exist";
        ASSERT_EQ(device.detail.rfind(seen, 0), 0u) << device.detail;
        // The detail is either `seen` alone or `seen`, two characters of separator and the cause;
        // the + 2 steps over the separator.
        const std::string cause =
            device.detail.size() > seen.size() ? device.detail.substr(seen.size() + 2) : "";
        // Puts the library's message together from doctor's parts: "No such file or directory;
        // CAUSE; FIX", or without the middle part when there is no cause.
        EXPECT_EQ(library, std::string(std::strerror(ENOENT)) +
                               (cause.empty() ? "" : "; " + cause) + "; " + device.fix);
        EXPECT_NE(device.fix.find(c.fix), std::string::npos) << device.fix;
        EXPECT_EQ(device.fix.find(c.not_fix), std::string::npos) << device.fix;
    }
}

// Told by its kind, as the library tells it: a memory device or a file is no port.
TEST_F(FakePi, APathThatIsNoSerialPortIsNamedSo) {
    // /dev/null is a character device but no terminal; /etc/passwd is a regular file. The two must
    // be told apart in the detail.
    const struct {
        const char* target;
        const char* detail;
    } cases[] = {{"/dev/null", "/dev/ttyAMA0 is not a terminal (serial port)"},
                 {"/etc/passwd", "/dev/ttyAMA0 is not a device"}};
    for (const auto& c : cases) {
        link("/dev/ttyAMA0", c.target);
        const DoctorRun run = doctor();
        EXPECT_EQ(run.checks.at("device").status, "problem");
        EXPECT_EQ(run.checks.at("device").detail, c.detail);
        EXPECT_NE(run.checks.at("device").fix.find("-d PATH"), std::string::npos);
        // Nothing is sent to a path that is no port, so the board check is skipped rather than
        // failed.
        EXPECT_EQ(run.checks.at("board").status, "skipped");
    }
}

TEST_F(FakePi, OffAPiThePiChecksDoNotApply) {
    fs::remove(root_ + "/proc/device-tree/model");
    // The double's constructor throws when this is set. Off a Pi a missing chip is no problem, so
    // the check must be skipped and the exit status stay 0.
    const DoctorRun run = doctor({"TARVIK_GPIO_NONE=1"});
    expect_problems(run, {});
    EXPECT_EQ(run.checks.at("pi").status, "skipped");
    EXPECT_EQ(run.checks.at("gpio_chip").status, "skipped");
    // The console check is left out altogether, unlike "pi" and "gpio_chip", which are reported as
    // skipped.
    EXPECT_EQ(run.checks.count("console"), 0u);
}

// The real build asks the kernel; a file in the root's /dev is no GPIO chip.
TEST_F(FakePi, TheRealBuildNamesAFileThatIsNoGpioChip) {
    write("/dev/gpiochip0", "");
    const DoctorRun run = doctor({}, TARVIK_TOOL);
    // Under user-mode emulation the ioctl may fail for another reason than the file's kind, and
    // the detail would then say nothing about the tool. The count comes first because at() throws
    // on a missing check.
    if (TARVIK_UNDER_QEMU_USER && run.checks.count("gpio_chip") &&
        run.checks.at("gpio_chip").detail.find("Function not implemented") != std::string::npos)
        GTEST_SKIP() << "qemu-user answers the GPIO ioctls itself (ENOSYS), not the kernel";
    expect_problems(run, {{"gpio_chip", "gpiodetect"}});
    EXPECT_EQ(run.checks.at("gpio_chip").detail.rfind("/dev/gpiochip0 is not a GPIO chip", 0), 0u)
        << run.checks.at("gpio_chip").detail;
}

}  // namespace
}  // namespace tarvik::test
