// Which GPIO chip the wiringPi layer picks, and what it says when there is none it can use.
#include "gpio_chip.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using tarvik::gpio::ChipLabel;
using tarvik::gpio::choose_header_chip;
using tarvik::gpio::describe_open_failure;
using tarvik::gpio::open_header_chip;
using tarvik::test::TempDir;

// One board's chips as path and label pairs, with the path that must be chosen from them.
struct ChoiceCase {
    const char* board;
    std::vector<ChipLabel> chips;  // in scan order
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the board name for a failing
// parameter instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.board;
}

class HeaderChipChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The second argument is the path expected back when no label matches, as the last three cases
// show.
TEST_P(HeaderChipChoice, PicksTheChipCarryingTheHeaderLines) {
    EXPECT_EQ(choose_header_chip(GetParam().chips, "/dev/gpiochip0"), GetParam().expected);
}

// The cases show that the label decides, not the position or the number. In pi5OlderKernel two
// gpio-brcmstb chips come first, yet /dev/gpiochip4 is expected for its pinctrl-rp1 label. In
// near_misses neither label matches, so the answer is /dev/gpiochip0, a path not even in the list.
// The board names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, HeaderChipChoice,
    ::testing::Values(
        ChoiceCase{
            "pi3",
            {{"/dev/gpiochip0", "pinctrl-bcm2835"}, {"/dev/gpiochip1", "raspberrypi-exp-gpio"}},
            "/dev/gpiochip0"},
        ChoiceCase{
            "pi4",
            {{"/dev/gpiochip0", "pinctrl-bcm2711"}, {"/dev/gpiochip1", "raspberrypi-exp-gpio"}},
            "/dev/gpiochip0"},
        ChoiceCase{
            "pi4ExpanderFirst",
            {{"/dev/gpiochip0", "raspberrypi-exp-gpio"}, {"/dev/gpiochip1", "pinctrl-bcm2711"}},
            "/dev/gpiochip1"},
        ChoiceCase{"pi5OlderKernel",
                   {{"/dev/gpiochip0", "gpio-brcmstb@107d508500"},
                    {"/dev/gpiochip1", "gpio-brcmstb@107d508520"},
                    {"/dev/gpiochip4", "pinctrl-rp1"}},
                   "/dev/gpiochip4"},
        ChoiceCase{
            "pi5",
            {{"/dev/gpiochip0", "pinctrl-rp1"}, {"/dev/gpiochip10", "gpio-brcmstb@107d508500"}},
            "/dev/gpiochip0"},
        ChoiceCase{"other_board", {{"/dev/gpiochip2", "gpio-mockup-A"}}, "/dev/gpiochip0"},
        // Labels must match whole: a prefix or a longer name is another chip.
        ChoiceCase{"near_misses",
                   {{"/dev/gpiochip3", "pinctrl-bcm"}, {"/dev/gpiochip5", "pinctrl-rp1x"}},
                   "/dev/gpiochip0"},
        ChoiceCase{"no_chips", {}, "/dev/gpiochip0"}),
    [](const auto& info) { return std::string(info.param.board); });

// An errno value from opening a chip and two fragments its message must contain.
struct FailureCase {
    int error;
    const char* cause;  // must appear in the message
    const char* hint;   // what to try, must appear too
};

// Prints the symbolic name, such as ENOENT, through a glibc extension; the instantiation below
// uses the same call for its test names.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << strerrorname_np(c.error);
}

class OpenFailureMessage : public ::testing::TestWithParam<FailureCase> {};

// Only fragments are checked, so the wording around them can change freely; the whole message is
// printed when one is missing.
TEST_P(OpenFailureMessage, NamesTheChipTheCauseAndWhatToTry) {
    const std::string message = describe_open_failure("/dev/gpiochip0", GetParam().error);
    EXPECT_NE(message.find("/dev/gpiochip0"), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().cause), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().hint), std::string::npos) << message;
}

// EACCES and EPERM must give the same advice, since either can mean missing permission. EIO stands
// for errors without a hint of their own, where the system's error text has to appear instead. For
// ENOTTY the second fragment is just the path again.
INSTANTIATE_TEST_SUITE_P(
    Errors, OpenFailureMessage,
    ::testing::Values(FailureCase{ENOENT, "no GPIO chip found", "Raspberry Pi"},
                      FailureCase{EACCES, "no permission", "gpio group"},
                      FailureCase{EPERM, "no permission", "gpio group"},
                      FailureCase{ENOTTY, "is not a GPIO chip", "/dev/gpiochip0"},
                      FailureCase{EIO, "cannot open the GPIO chip", "Input/output error"}),
    [](const auto& info) { return std::string(strerrorname_np(info.param.error)); });

// One set of hints for a line that cannot be driven, for the wiringPi layer and tarvik alike.
TEST(LineRequestFailure, NamesTheLineTheHolderAndWhatToTry) {
    // The holder matters in the EBUSY rows: a known one is quoted by name, while an empty one must
    // become "another program" rather than empty quotes. The EPERM row checks only the group hint,
    // as the EACCES row already covers the fuller sentence.
    const struct {
        int error;
        const char* holder;
        const char* expected;  // must appear
    } cases[] = {
        {EBUSY, "gpioset", "GPIO 17 on /dev/gpiochip0 is in use by 'gpioset' (gpioinfo"},
        {EBUSY, "", "GPIO 17 on /dev/gpiochip0 is in use by another program"},
        {EACCES, "", "no permission to drive GPIO 17 on /dev/gpiochip0; add yourself to the gpio"},
        {EPERM, "", "gpio group"},
        {ENOTTY, "", "version 2 of the GPIO character device"},
        {EIO, "", "cannot make GPIO 17 on /dev/gpiochip0 an output: Input/output error"},
    };
    // The first argument is a ready-made description of line and chip, which the expected texts
    // repeat word for word.
    for (const auto& c : cases) {
        const std::string message =
            tarvik::gpio::describe_request_failure("GPIO 17 on /dev/gpiochip0", c.error, c.holder);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
    // A default-constructed line holds no request, so setting it must return EBADF as an error
    // number instead of appearing to succeed.
    tarvik::gpio::OutputLine none;
    EXPECT_FALSE(none.requested());
    EXPECT_EQ(none.set(true), EBADF);
}

// A scratch device directory; it holds no real GPIO chip, so every open of it fails.
class FakeDeviceDir : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = tmp_.path(); }
    // Creates an empty regular file under the scratch directory. The ASSERT returns from this
    // helper only, so a test calling it would carry on after a failed creation.
    void add_file(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        const int fd = open(files_.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }

    TempDir tmp_{"tarvik-gpiodev"};
    std::string dir_;
    std::vector<std::string> files_;
};

// The directory is not empty, but its one entry is not named like a GPIO chip and must be passed
// over. The path still comes back as gpiochip0 in the scanned directory, so the caller has a name
// to report.
TEST_F(FakeDeviceDir, NoChipsMeansNoGpioChipFound) {
    add_file("ttyAMA0");
    const auto chip = open_header_chip(dir_);
    EXPECT_EQ(chip.fd, -1);
    EXPECT_EQ(chip.path, dir_ + "/gpiochip0");
    EXPECT_NE(chip.failure.find("no GPIO chip found"), std::string::npos) << chip.failure;
}

// Regular files carry the right names but cannot answer chip requests. The failure must use the
// wording of the ENOTTY case above, and with two unusable candidates it must name gpiochip0, not
// gpiochip7.
TEST_F(FakeDeviceDir, AFileThatIsNotAChipIsNamedAsSuch) {
    add_file("gpiochip0");
    add_file("gpiochip7");
    const auto chip = open_header_chip(dir_);
    EXPECT_EQ(chip.fd, -1);
    EXPECT_NE(chip.failure.find(dir_ + "/gpiochip0 is not a GPIO chip"), std::string::npos)
        << chip.failure;
}

// A directory that cannot be listed must end like one without chips: a result with fd -1 and a
// message, not an exception.
TEST(MissingDeviceDir, MeansNoGpioChipFound) {
    const auto chip = open_header_chip("/nonexistent-tarvik-dev");
    EXPECT_EQ(chip.fd, -1);
    EXPECT_NE(chip.failure.find("no GPIO chip found"), std::string::npos) << chip.failure;
}

}  // namespace
