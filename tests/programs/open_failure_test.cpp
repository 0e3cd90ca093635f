/*
 * Starts demonstration programs in a testbed that has no serial port and checks the error line and
 * exit status each gives. One test body serves the three programs, with the program's path as its
 * parameter. It skips itself where a real port would be opened instead or where the preload
 * library is not installed.
 */
#include <unistd.h>

#include <string>

#include "program_fixture.h"

namespace tarvik::test {
namespace {

class OpenFailureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OpenFailureTest, SaysThePortCannotBeOpenedAndExitsWithStatus1) {
    if (::access("/dev/ttyAMA0", F_OK) == 0)
        GTEST_SKIP() << "this machine has a real /dev/ttyAMA0, which a testbed cannot hide";
    if (!sim::PortTestbed::preload_library())
        GTEST_SKIP() << "umockdev's preload library is not installed";
    sim::PortTestbed testbed(/*with_port=*/false);
    // base holds only pointers into the strings of env and ends with a null pointer, so env has to
    // outlive it.
    std::vector<const char*> base;
    const auto env = current_environment();
    for (const auto& e : env) base.push_back(e.c_str());
    base.push_back(nullptr);
    Process program({GetParam()}, testbed.child_environment(base.data()));
    EXPECT_EQ(program.rest_of_output(),
              "Error - Unable to open '/dev/ttyAMA0'.  Ensure it is not in use by another "
              "application\n");
    EXPECT_EQ(program.wait(), 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, OpenFailureTest,
                         ::testing::Values(TARVIK_SERVO_WRITE, TARVIK_DIGITAL_READ,
                                           TARVIK_READ_DISTANCE),
                         [](const auto& info) {
                             const std::string path = info.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the directories are cut off: "/a/b/prog" becomes "prog".
                             return path.substr(path.rfind('/') + 1);
                         });

}  // namespace
}  // namespace tarvik::test
