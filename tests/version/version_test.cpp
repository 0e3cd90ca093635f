// The header's version, the C call's and the C++ call's are the project's.
#include <gtest/gtest.h>

#include <string>

#include "TarvikLib.h"
#include "tarvik/board.hpp"
#include "tarvik/version.h"

namespace {

TEST(Version, EveryFaceGivesTheProjectVersion) {
    EXPECT_STREQ(TARVIK_VERSION_STRING, TARVIK_PROJECT_VERSION);
    EXPECT_STREQ(TarvikVersion(), TARVIK_PROJECT_VERSION);
    EXPECT_STREQ(tarvik::version(), TARVIK_PROJECT_VERSION);
}

TEST(Version, PartsMakeTheString) {
    const std::string parts = std::to_string(TARVIK_VERSION_MAJOR) + "." +
                              std::to_string(TARVIK_VERSION_MINOR) + "." +
                              std::to_string(TARVIK_VERSION_PATCH);
    EXPECT_EQ(parts, TARVIK_VERSION_STRING);
}

}  // namespace
