// A tarvik-web test: the emulated board on a pseudo-terminal, tarvik-web as a
// child process on a free loopback port, and requests to it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace tarvik::test {

extern const char* const kWeb;

class WebTest : public ::testing::Test {
  protected:
    WebTest() : board_(file("board")) {}

    // A path in the test's directory.
    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

    // Starts tarvik-web on the board with `args`; returns once it serves
    // (and, with `online`, once the board is online).
    void start_web(const std::vector<std::string>& args = {}, bool online = true);
    // The port it serves on.
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    httplib::Client client() const;
    // POST /api/entity/NAME with a JSON body and this server's Origin.
    httplib::Result command(const std::string& entity, const std::string& body) const;
    // GET /api/board's JSON (null, and a failure, without an answer).
    nlohmann::json board_json() const;
    // Waits until GET /api/board says online is `online`.
    bool wait_online(bool online) const;

    TempDir dir_;
    EmulatedBoard board_;
    std::unique_ptr<BridgeProcess> web_;
    int port_ = 0;
    int starts_ = 0;
    // What start_web() passes as -d; empty: the emulated board's path.
    std::string device_;
};

}  // namespace tarvik::test
