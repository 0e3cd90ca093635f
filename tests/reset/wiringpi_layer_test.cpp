// The wiringPi layer's calls where the line cannot be driven: each ends the process with a
// message and status 1 rather than carrying on as if the line had moved.
#include <wiringPi.h>

#include <chrono>

#include <gtest/gtest.h>

#include "durations.h"

namespace {

using ::testing::ExitedWithCode;

TEST(WiringPiLayerDeathTest, LineCallsBeforeSetUpFailWithWhatToDo) {
    EXPECT_EXIT(pinMode(17, OUTPUT), ExitedWithCode(1),
                "pinMode: GPIO is not set up; call wiringPiSetupGpio first");
    EXPECT_EXIT(digitalWrite(17, HIGH), ExitedWithCode(1),
                "digitalWrite: GPIO is not set up; call wiringPiSetupGpio first");
}

TEST(WiringPiLayer, DelayWaitsAtLeastTheGivenMilliseconds) {
    const auto start = std::chrono::steady_clock::now();
    delay(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
