// tarvik as built, run against the emulated board on a fresh pseudo-terminal
// served in this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvik/sim/emulator.h"
#include "tarvik/sim/pty.h"

namespace tarvik::test {

struct ToolRun {
    int status = -1;  // the shell's status; -1 if it did not end in time
    std::string out;
    std::string err;
};

// Runs program with args; the environment is this process's without
// TARVIK_DEVICE, plus extra_env ("NAME=value").
ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env = {});

// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

class EmulatedPortTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // tarvik -d <the pty> args...
    ToolRun tool(const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {});
    // The raw bytes of every request the emulator received.
    std::vector<sim::Bytes> requests() const;

    sim::Pty pty;
    std::unique_ptr<sim::Emulator> emulator;
};

}  // namespace tarvik::test
