// The machine read through a root directory; messages name paths as
// the machine does, whatever the root.
#include <gtest/gtest.h>

#include "core/root_fs.hpp"

namespace {

using tarvik::core::RootFs;

TEST(RootFs, MessagesNamePathsAsTheMachineDoes) {
    const struct {
        const char* root;
        const char* text;
        const char* expected;
    } cases[] = {
        // The real root: the text as it is (the machine's own paths).
        {"/", "/dev/gpiochip0: No such file or directory",
         "/dev/gpiochip0: No such file or directory"},
        {"/tmp/pi", "no chip (/tmp/pi/dev/gpiochip0, /tmp/pi/dev/gpiochip1)",
         "no chip (/dev/gpiochip0, /dev/gpiochip1)"},
        {"/tmp/pi", "/tmp/pine/dev/x", "/tmp/pine/dev/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(RootFs(c.root).unrooted_in(c.text), c.expected) << c.root;
}

}  // namespace
