// A Board named by mqtt:// URL does what a Board on the port does: the same
// requests on the wire, the same results, the same frames shown to an
// observer, and every failure as the same exception.
#include <thread>
#include <typeinfo>

#include "after_fork.h"
#include "pty_pair.h"
#include "remote_fixture.h"
#include "remote_probe.h"
#include "tarvik/operations.hpp"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;

// What a run of a Board gave: each call's result (or its exception's type)
// and every frame its observer saw.
struct BoardRun {
    std::vector<std::string> results;
    std::vector<std::string> frames;
};

std::string hex_of(const std::uint8_t* bytes, std::size_t size) {
    return hex(sim::Bytes(bytes, bytes + size));
}

template <typename Call>
std::string outcome(Call&& call) {
    try {
        return call();
    } catch (const std::exception& error) {
        return std::string("throws ") + typeid(error).name();
    }
}

void observe(Board& board, BoardRun& run) {
    board.set_frame_observer([&run](const FrameEvent& event) {
        run.frames.push_back((event.direction == Direction::sent ? "> " : "< ") +
                             hex_of(event.bytes, event.size));
    });
}

// Every operation of the table, once, on pin 5.
BoardRun every_operation(Board& board) {
    BoardRun run;
    observe(board, run);
    for (const OperationInfo& op : operations()) {
        run.results.push_back(std::string(op.name) + ": " + outcome([&]() -> std::string {
                                  if (op.id == Operation::product_id) return board.product_id();
                                  if (op.reads()) return std::to_string(board.read(op.id, 5));
                                  board.write(op.id, 5,
                                              (op.argument_low() + op.argument_high()) / 2);
                                  return "done";
                              }));
    }
    const Stats stats = board.stats();
    run.results.push_back("exchanges " + std::to_string(stats.exchanges));
    return run;
}

std::vector<std::string> wire_requests(const sim::Emulator& emulator, std::size_t last) {
    std::vector<std::string> requests;
    for (const sim::Exchange& exchange : emulator.exchanges())
        requests.push_back(hex(exchange.request.raw));
    if (requests.size() > last) requests.erase(requests.begin(), requests.end() - last);
    return requests;
}

class RemoteBoardTest : public RemoteTest {};

TEST_F(RemoteBoardTest, EveryOperationGoesOnTheWireAndComesBackAsOnTheDirectBoard) {
    board.emulator().keep_log(1000);
    ASSERT_NO_FATAL_FAILURE(serve());
    BoardRun remote;
    {
        Board through_broker(url());
        remote = every_operation(through_broker);
    }
    const std::size_t count = std::size(operations());
    const auto remote_wire = wire_requests(board.emulator(), count);
    const std::string bridge_log = log() + broker->log();

    bridge.reset();
    board.unplug();
    board.plug_in();
    board.emulator().keep_log(1000);
    BoardRun direct;
    {
        Board on_port(board.path());
        direct = every_operation(on_port);
    }
    EXPECT_EQ(remote.results, direct.results) << bridge_log;
    EXPECT_EQ(remote.frames, direct.frames);
    EXPECT_EQ(remote_wire, wire_requests(board.emulator(), count));
    EXPECT_EQ(remote.frames.size(), 2 * count);
}

// One failure of the board's line, as the emulator makes it.
struct FaultCase {
    const char* name;
    std::function<void(sim::Emulator&)> arrange;
    std::function<void(Board&)> call;
};

std::vector<FaultCase> fault_cases() {
    const auto read = [](Board& board) { board.digital_read(22); };
    return {
        {"bad checksum", [](sim::Emulator& e) { e.inject(sim::Fault::bad_checksum); }, read},
        {"short length", [](sim::Emulator& e) { e.inject(sim::Fault::short_length); }, read},
        {"reply to another command",
         [](sim::Emulator& e) {
             e.set_reply_mangler([](sim::Bytes reply) {
                 const sim::Bytes payload(reply.begin() + 4, reply.end() - 2);
                 return sim::encode_frame(reply[1], 99, payload);
             });
         },
         read},
        {"payload over 255 bytes", [](sim::Emulator&) {},
         [](Board& board) { board.exchange(13, std::vector<std::uint8_t>(256)); }},
        {"no reply", [](sim::Emulator& e) { e.inject(sim::Fault::no_reply); }, read},
        {"hung up", [](sim::Emulator& e) { e.inject(sim::Fault::hang_up); }, read},
    };
}

// Each case's exception type (or "none"), the board recovered in between.
std::vector<std::string> fault_outcomes(Board& board, sim::Emulator& emulator,
                                        const std::function<void()>& recover) {
    std::vector<std::string> outcomes;
    const std::vector<FaultCase> cases = fault_cases();
    for (const FaultCase& c : cases) {
        c.arrange(emulator);
        outcomes.push_back(std::string(c.name) + ": " + outcome([&]() -> std::string {
                               c.call(board);
                               return "none";
                           }));
        emulator.set_reply_mangler(nullptr);
        emulator.clear_faults();
        if (&c != &cases.back()) recover();
    }
    return outcomes;
}

TEST_F(RemoteBoardTest, EveryFailureArrivesAsTheSameExceptionAsOnTheDirectBoard) {
    // The bridge's own timeout, so that its answer comes within the client's.
    ASSERT_NO_FATAL_FAILURE(serve("remote = true\ntimeout = 200\n"));
    Board remote(url());
    remote.set_timeout(3000ms);
    // The bridge takes a board that timed out for lost and opens it again:
    // the next case waits until it is back.
    const auto back_online = [&] {
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < give_up) {
            try {
                remote.digital_read(22);
                return;
            } catch (const PortError&) {
                std::this_thread::sleep_for(50ms);
            }
        }
        FAIL() << "the bridge did not bring the board back: " << log();
    };
    const auto through_broker = fault_outcomes(remote, board.emulator(), back_online);

    bridge.reset();
    board.unplug();
    board.plug_in();
    Board direct(board.path());
    direct.set_timeout(200ms);
    const auto on_port = fault_outcomes(direct, board.emulator(), [] {});
    EXPECT_EQ(through_broker, on_port);
}

TEST_F(RemoteBoardTest, ABoardServedWithoutRemoteAnswersNothing) {
    ASSERT_NO_FATAL_FAILURE(serve("", ""));
    Board remote(url());
    remote.set_timeout(300ms);
    guard_waits(remote, 300ms);
    EXPECT_TRUE(holds(thrown<TimeoutError>([&] { remote.digital_read(22); }),
                      "no answer from the bridge for board robot1 within 300 ms (is remote = true "
                      "set for it?)"));
    EXPECT_EQ(remote.stats().timeouts, 1U);
}

TEST_F(RemoteBoardTest, WhatStandsInTheWayIsAPortErrorNamingIt) {
    // No bridge has ever served the board.
    EXPECT_TRUE(holds(thrown<PortError>([&] { Board(url()).digital_read(22); }),
                      "no bridge serves robot1 on 127.0.0.1:"));
    // The bridge says the board is offline: its line went for good, and the
    // first exchange after found out.
    ASSERT_NO_FATAL_FAILURE(serve());
    Board remote(url());
    const std::size_t before = watcher->count();
    board.unplug();
    EXPECT_THROW(remote.digital_read(22), PortError);
    ASSERT_TRUE(watcher->wait_for(kAvailability, "offline", 20s, before)) << log();
    // Said by the availability, or by the bridge if its answer comes first.
    const std::string offline = thrown<PortError>([&] { remote.digital_read(22); });
    EXPECT_TRUE(holds(offline, "is offline"));
    // Unless the bridge answered first, it is what the availability says,
    // which the broker's will for a lost bridge says alike.
    if (offline.find("says tarvik/robot1/availability") != std::string::npos) {
        EXPECT_TRUE(holds(offline, "or the broker lost the bridge"));
    }
    EXPECT_EQ(offline.find("the bridge says"), std::string::npos) << offline;
    // No broker at all.
    const std::string gone = url();
    remote.close();
    bridge.reset();
    broker->stop();
    int error = 0;
    EXPECT_TRUE(holds(thrown<PortError>([&] {
                          try {
                              Board unreachable(gone);
                          } catch (const PortError& e) {
                              error = e.error();
                              throw;
                          }
                      }),
                      "cannot reach the broker 127.0.0.1:"));
    EXPECT_EQ(error, ECONNREFUSED);
    // Something else on the port.
    const NotABroker other;
    error = 0;
    EXPECT_TRUE(holds(thrown<PortError>([&] {
                          try {
                              Board wrong(other.url() + "/robot1");
                          } catch (const PortError& e) {
                              error = e.error();
                              throw;
                          }
                      }),
                      "not an MQTT broker (protocol error)"));
    EXPECT_EQ(error, EPROTO);
}

// The steps of a probe, as "name ok" or "name FAILED: detail", up to where it stopped.
std::vector<std::string> probed(const std::string& board_url) {
    std::vector<std::string> steps;
    for (const remote::ProbeStep& step : remote::probe_remote_board(board_url))
        steps.push_back(step.name + (step.ok ? " ok" : " FAILED: " + step.detail));
    return steps;
}

TEST_F(RemoteBoardTest, TheProbeGoesStepByStepAndStopsAtTheFirstFailure) {
    auto steps = probed(url());
    ASSERT_EQ(steps.size(), 3U);
    EXPECT_EQ(steps[1], "broker ok");
    EXPECT_TRUE(holds(steps[2], "bridge FAILED: no bridge serves robot1"));

    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<std::string> served = {"settings ok", "broker ok", "bridge ok",
                                             "exchange ok"};
    EXPECT_EQ(probed(url()), served);

    bridge.reset();
    watcher.reset();
    broker->stop();
    steps = probed(url());
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_TRUE(holds(steps[1], "broker FAILED: "));
    EXPECT_TRUE(holds(steps[1], "cannot reach the broker 127.0.0.1:"));

    steps = probed("mqtt://user:secret@127.0.0.1/robot1");
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_TRUE(holds(steps[0], "settings FAILED: remote board URL: no password in the URL"));
}

// A child after fork() shares the parent's connection: were it to use it,
// the parent's stream to the broker would be broken.
TEST_F(RemoteBoardTest, AChildAfterForkIsRefusedAndTheParentCarriesOn) {
    ASSERT_NO_FATAL_FAILURE(serve());
    auto remote = std::make_unique<Board>(url());
    EXPECT_EQ(remote->digital_read(22), 1U);
    const std::size_t before = board.emulator().request_count();
    // The child's copy is destroyed too: it leaves the parent's connection as it is.
    EXPECT_EQ(use_after_fork([&] { remote->digital_read(22); }, [&] { remote.reset(); }), 0)
        << kAfterForkCodes;
    EXPECT_EQ(remote->digital_read(22), 1U);
    EXPECT_EQ(board.emulator().request_count(), before + 1);
}

}  // namespace
}  // namespace tarvik::test
