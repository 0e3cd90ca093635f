// The record a recording double writes: one line "<CLOCK_MONOTONIC ns> <call>" per call.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::test {

struct RecordedCall {
    std::chrono::steady_clock::time_point at;  // steady_clock is CLOCK_MONOTONIC
    std::string call;                          // name and arguments, e.g. "pinMode 17 1"
};

inline std::vector<RecordedCall> read_recorded_calls(const std::string& path) {
    std::vector<RecordedCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long ns = 0;
        fields >> ns >> std::ws;
        std::string call;
        std::getline(fields, call);
        calls.push_back(
            {std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)), call});
    }
    return calls;
}

inline std::vector<std::string> call_names(const std::vector<RecordedCall>& calls) {
    std::vector<std::string> names;
    for (const RecordedCall& c : calls) names.push_back(c.call);
    return names;
}

}  // namespace tarvik::test
