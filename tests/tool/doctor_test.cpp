// doctor against fake Pis: their files under a directory given as --root, the
// port a symbolic link to the emulated board's pseudo-terminal, and the GPIO
// played by the double (line owners cannot be faked with files).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mini_json.h"
#include "tool_fixture.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

struct CheckLine {
    std::string status, detail, fix;
};
struct DoctorRun {
    int status = -1;
    std::map<std::string, CheckLine> checks;
    std::string out, err;
};

class FakePi : public EmulatedPortTest {
  protected:
    void SetUp() override {
        EmulatedPortTest::SetUp();
        char dir[] = "/tmp/tarvik-fake-pi-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // A serial port's usual mode; the pty's group stands for dialout below.
        ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0660), 0);
        ASSERT_EQ(::stat(pty.slave_path().c_str(), &port_), 0);
        healthy_pi4();
    }
    void TearDown() override {
        fs::remove_all(root_);
        EmulatedPortTest::TearDown();
    }

    void write(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << contents;
    }
    void link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::remove(root_ + path);
        fs::create_symlink(target, root_ + path);
    }
    std::string groups(const std::string& dialout_members) const {
        // dialout first: it names the port's group even where that is gid 0.
        return "dialout:x:" + std::to_string(port_.st_gid) + ":" + dialout_members +
               "\nroot:x:0:\npi:x:4000:\n";
    }

    void healthy_pi4() {
        write("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
        write("/boot/firmware/config.txt",
              "# comment\n[pi3]\nenable_uart=0\n[all]\nenable_uart=1\ndtoverlay=disable-bt\n");
        write("/boot/firmware/cmdline.txt", "console=tty1 root=PARTUUID=1234-02 rootwait\n");
        write("/etc/passwd", "root:x:0:0::/root:/bin/bash\npi:x:4000:4000::/home/pi:/bin/bash\n");
        write("/etc/group", groups("pi"));
        link("/dev/ttyAMA0", pty.slave_path());
        link("/dev/serial0", "ttyAMA0");
        write("/proc/locks", "");
        write("/proc/1/comm", "systemd\n");
        write("/proc/1/cmdline", std::string("/sbin/init") + '\0');
        link("/proc/1/fd/0", "/dev/null");
    }

    DoctorRun doctor(const std::vector<std::string>& extra_env = {},
                     const std::string& program = TARVIK_TOOL_GPIO_DOUBLE) {
        const ToolRun run = run_program(
            program, {"--json", "-d", "/dev/ttyAMA0", "doctor", "--root", root_, "--user", "pi"},
            extra_env);
        DoctorRun result{run.status, {}, run.out, run.err};
        for (const std::string& line : lines_of(run.out)) {
            const auto object = parse_json_object(line);
            EXPECT_TRUE(object) << "not JSON: " << line;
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
        for (const auto& [name, fix] : problems)
            EXPECT_EQ(run.checks.count(name), 1u) << "no check " << name << "\n" << run.out;
        EXPECT_EQ(run.status, problems.empty() ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(run.checks.at("summary").status, problems.empty() ? "ok" : "problem");
    }

    std::string root_;
    struct stat port_ {};
};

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
    write("/proc/device-tree/model", "Raspberry Pi 3 Model B Rev 1.2");
    fs::remove(root_ + "/boot/firmware/config.txt");
    // The older place; disable-bt only in a section for another model.
    write("/boot/config.txt", "enable_uart=1\n[pi4]\ndtoverlay=disable-bt\n");
    write("/boot/cmdline.txt", "console=tty1\n");
    link("/dev/serial0", "ttyS0");
    const DoctorRun run = doctor();
    expect_problems(run, {{"bluetooth", "dtoverlay=disable-bt to /boot/config.txt"}});
    EXPECT_EQ(run.checks.at("serial0").detail, "/dev/serial0 points to ttyS0");
}

TEST_F(FakePi, ALoginConsoleOnThePortIsFound) {
    write("/boot/firmware/cmdline.txt",
          "console=serial0,115200 console=tty1 root=/dev/mmcblk0p2\n");
    std::string getty;
    for (const char* arg :
         {"/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200", "ttyAMA0", "vt220"})
        getty += std::string(arg) + '\0';
    write("/proc/612/cmdline", getty);
    write("/proc/612/comm", "agetty\n");
    const DoctorRun run = doctor();
    expect_problems(run, {{"console", "remove console=serial0"},
                          {"getty", "sudo systemctl disable --now serial-getty@ttyAMA0.service"}});
}

TEST_F(FakePi, AUserOutsideTheGroupIsToldHowToJoin) {
    write("/etc/group", groups("alice"));
    expect_problems(doctor(), {{"access", "sudo usermod -aG dialout pi"}});
}

TEST_F(FakePi, TheProgramsHoldingThePortAreNamed) {
    char lock[128];
    std::snprintf(lock, sizeof lock, "1: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%lu 0 EOF\n",
                  major(port_.st_dev), minor(port_.st_dev),
                  static_cast<unsigned long>(port_.st_ino));
    write("/proc/locks", lock);
    write("/proc/4242/comm", "minicom\n");
    write("/proc/4243/comm", "screen\n");
    link("/proc/4243/fd/5", "/dev/ttyAMA0");
    // A name longer than the kernel keeps in comm comes from the command line.
    write("/proc/4245/comm", "Tarvik_readDist\n");
    write("/proc/4245/cmdline", std::string("/usr/bin/Tarvik_readDistance") + '\0');
    link("/proc/4245/fd/3", "/dev/ttyAMA0");
    link("/proc/4244/fd/1", "/dev/null");
    const DoctorRun run = doctor();
    expect_problems(run, {{"holders", "kill 4242 4243 4245"}});
    EXPECT_NE(run.checks.at("holders").detail.find("minicom (pid 4242, has it locked)"),
              std::string::npos);
    EXPECT_NE(run.checks.at("holders").detail.find("screen (pid 4243, has it open)"),
              std::string::npos);
    EXPECT_NE(run.checks.at("holders").detail.find("Tarvik_readDistance (pid 4245, has it open)"),
              std::string::npos)
        << run.checks.at("holders").detail;
}

TEST_F(FakePi, AHeldResetLineIsNamed) {
    const DoctorRun run = doctor({"TARVIK_GPIO_HOLDERS=17=gpioset"});
    expect_problems(run, {{"gpio_line", "gpioinfo"}});
    EXPECT_NE(run.checks.at("gpio_line").detail.find("'gpioset'"), std::string::npos);
}

TEST_F(FakePi, APi5NeedsUart0) {
    write("/proc/device-tree/model", "Raspberry Pi 5 Model B Rev 1.0");
    write("/boot/firmware/config.txt", "enable_uart=1\n");
    expect_problems(doctor(), {{"uart", "dtparam=uart0=on"}});
}

TEST_F(FakePi, AMissingPortAndASilentBoard) {
    fs::remove(root_ + "/dev/ttyAMA0");
    expect_problems(doctor(), {{"device", "raspi-config"}});

    link("/dev/ttyAMA0", pty.slave_path());
    emulator->inject(sim::Fault::no_reply);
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

TEST_F(FakePi, OffAPiThePiChecksDoNotApply) {
    fs::remove(root_ + "/proc/device-tree/model");
    const DoctorRun run = doctor({"TARVIK_GPIO_NONE=1"});
    expect_problems(run, {});
    EXPECT_EQ(run.checks.at("pi").status, "skipped");
    EXPECT_EQ(run.checks.at("gpio_chip").status, "skipped");
    EXPECT_EQ(run.checks.count("console"), 0u);
}

// The real build asks the kernel; a file in the root's /dev is no GPIO chip.
TEST_F(FakePi, TheRealBuildNamesAFileThatIsNoGpioChip) {
    write("/dev/gpiochip0", "");
    const DoctorRun run = doctor({}, TARVIK_TOOL);
    if (TARVIK_UNDER_QEMU_USER && run.checks.count("gpio_chip") &&
        run.checks.at("gpio_chip").detail.find("Function not implemented") != std::string::npos)
        GTEST_SKIP() << "qemu-user answers the GPIO ioctls itself (ENOSYS), not the kernel";
    expect_problems(run, {{"gpio_chip", "gpiodetect"}});
    EXPECT_EQ(run.checks.at("gpio_chip").detail.rfind("/dev/gpiochip0 is not a GPIO chip", 0), 0u)
        << run.checks.at("gpio_chip").detail;
}

}  // namespace
}  // namespace tarvik::test
