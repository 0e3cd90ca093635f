// A demonstration program as built, started with /dev/ttyAMA0 standing in
// for the port (umockdev's testbed) and the board played by the emulator
// in this process.
#ifndef TARVIK_TESTS_PROGRAMS_PROGRAM_FIXTURE_H
#define TARVIK_TESTS_PROGRAMS_PROGRAM_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tarvik/sim/emulator.h"
#include "tarvik/sim/port_testbed.h"

namespace tarvik::test {

using sim::Bytes;
using namespace std::chrono_literals;

enum class Pauses { real, short_ };  // short_: a second lasts 10 ms

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sim::PortTestbed::preload_library())
            GTEST_SKIP() << "umockdev's preload library is not installed";
        testbed = std::make_unique<sim::PortTestbed>();
        emulator = std::make_unique<sim::Emulator>(testbed->master_fd());
        emulator->keep_log(1000);
        emulator->with_board([](sim::Board& b) { b.set_servo_seconds_per_60_degrees(0); });
        emulator->start();
    }

    void run(const std::string& program, Pauses pauses = Pauses::short_,
             std::vector<std::string> args = {}) {
        auto env = testbed->child_environment(environment_.data());
        if (pauses == Pauses::short_) {
            for (auto& e : env)
                if (e.rfind("LD_PRELOAD=", 0) == 0) e += std::string(":") + TARVIK_FAST_SLEEP;
            env.push_back("TARVIK_SLEEP_TRACE=1");
        }
        args.insert(args.begin(), program);
        process = std::make_unique<Process>(args, env);
    }

    std::string line() { return process->out_line().value_or("<no line>"); }

    // Ends the program and returns the pauses it took ("sleep(N)" lines);
    // for Pauses::short_ runs.
    std::vector<std::string> pauses_taken() {
        process->signal(SIGKILL);
        process->wait();
        std::vector<std::string> pauses;
        while (auto l = process->err_line())
            if (l->rfind("sleep(", 0) == 0) pauses.push_back(*l);
        return pauses;
    }

    // The raw bytes of the first count requests, waiting for them.
    std::vector<Bytes> requests(std::size_t count) {
        EXPECT_TRUE(emulator->wait_for_requests(count, 5s))
            << "fewer than " << count << " requests";
        std::vector<Bytes> raw;
        for (const auto& e : emulator->exchanges()) {
            if (raw.size() == count) break;
            raw.push_back(e.request.raw);
        }
        return raw;
    }

    std::unique_ptr<sim::PortTestbed> testbed;
    std::unique_ptr<sim::Emulator> emulator;
    std::unique_ptr<Process> process;  // ends first

  private:
    static std::vector<const char*> own_environment() {
        static const std::vector<std::string> env = current_environment();
        std::vector<const char*> out;
        for (const auto& e : env) out.push_back(e.c_str());
        out.push_back(nullptr);
        return out;
    }
    std::vector<const char*> environment_ = own_environment();
};

}  // namespace tarvik::test

#endif
