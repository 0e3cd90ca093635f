/*
 * Starts a program as a child process, collects its output and status, and serves an emulated
 * board for it over a pseudo-terminal. SetUp() fills in the board's readings before the emulator
 * starts; tool() then points the program at the terminal's slave end, and requests() takes from
 * the emulator's log what arrived. TearDown() stops the emulator after each test.
 */
#include "tool_fixture.h"

#include <sstream>

#include "child_process.h"

namespace tarvik::test {

ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    // A TARVIK_DEVICE set in the caller's shell would otherwise reach the program. The equals sign
    // is part of the match, so a longer name such as TARVIK_DEVICE_X stays.
    for (const std::string& e : current_environment())
        if (e.rfind("TARVIK_DEVICE=", 0) != 0) env.push_back(e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    Process process(argv, env);
    ToolRun run;
    run.out = process.rest_of_output(std::chrono::seconds(20));
    while (auto line = process.err_line(std::chrono::seconds(5))) run.err += *line + "\n";
    run.status = process.wait(std::chrono::seconds(5)).value_or(-1);
    return run;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives a, an empty line and b: the last newline adds no line, and empty text gives
    // none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void EmulatedPortTest::SetUp() {
    emulator = std::make_unique<sim::Emulator>(pty.release_master(), sim::Emulator::Ownership::own);
    emulator->with_board([](sim::Board& board) {
        board.set_servo_seconds_per_60_degrees(0);
        board.set_id("XYZ");
        board.set_distance(300);
        board.set_analog(3, 517);
        board.set_analog_raw(3, 1023);
    });
    // requests() reads the log; a test sends far fewer than this.
    emulator->keep_log(1000);
    emulator->start();
}

void EmulatedPortTest::TearDown() {
    emulator->stop();
}

ToolRun EmulatedPortTest::tool(const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env) {
    std::vector<std::string> all{"-d", pty.slave_path()};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(TARVIK_TOOL, all, extra_env);
}

std::vector<sim::Bytes> EmulatedPortTest::requests() const {
    std::vector<sim::Bytes> raw;
    for (const auto& exchange : emulator->exchanges()) raw.push_back(exchange.request.raw);
    return raw;
}

}  // namespace tarvik::test
