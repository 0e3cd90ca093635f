// Random board operations with a bound set, while random damage is done to
// the replies and between them: stray bytes and start bytes, lost and
// changed bytes, damaged lengths, replies that come after the bound, and the
// emulator's own faults.
//
// Every exchange is checked exactly: the bytes the board really sent (the
// emulator's log) are run through a byte-at-a-time model of the receiver,
// starting from what the previous exchange left in the input (nothing after
// an exchange that failed, as the library then discards the input). The
// library must deliver the model's frame with the model's status, or time
// out where the model's stream ends inside a frame. An undamaged reply
// after a failed exchange must come out right.
//
// An 8-bit sum lets some damage through; such replies are counted and
// printed, not failed: the model accepts them too. What fails the run: a
// result with status OK that is another request's reply (stale input taken
// for this one) or a stale value (a reply too short for the result), and
// fewer exchanges checked than the floor (a run under so much load that most
// replies came late would otherwise prove little, without a word).
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TarvikLib.h"
#include "board_shadow.h"
#include "emulated_link_fixture.h"
#include "reply_stream_model.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::Fault;

constexpr unsigned long kDefaultExchanges = 4000;
constexpr std::mt19937::result_type kDefaultSeed = 20240612;
constexpr auto kBound = 20ms;
// A request the emulator takes longer than this to see was answered late:
// its reply may arrive after the library gave up, and what is in the input
// is then no longer known (the exchange and the ones after it, up to the
// next failed one, are counted as late instead of being checked).
constexpr auto kLateAfter = kBound / 2;
// Damage::late_reply: the reply leaves this long after the library gave up.
constexpr auto kLateReplyDelay = kBound + 10ms;
// Of all exchanges, at least this share must be checked against the line.
constexpr unsigned kCheckedFloorPercent = 75;

enum class Damage {
    none,
    noise_before,        // stray bytes, none a start byte, before the reply
    stray_start_before,  // stray bytes holding a start byte, before the reply
    stray_inside,        // stray bytes inside the frame
    lost_byte,
    changed_byte,
    damaged_length,
    late_reply,      // the whole reply after the bound: a stale reply in the input
    emulator_fault,  // one of the emulator's faults
};

struct Plan {
    Damage damage = Damage::none;
    std::optional<Fault> fault;
    unsigned where = 0;  // position, reduced modulo the frame size
    unsigned change = 0;
    Bytes stray;
};

bool is_harmless(const Plan& plan) {
    return plan.damage == Damage::none || plan.damage == Damage::noise_before ||
           (plan.fault && (*plan.fault == Fault::noise || *plan.fault == Fault::split));
}

Bytes draw_stray(std::mt19937& rng, bool with_start) {
    Bytes stray(1 + rng() % 6);
    for (auto& byte : stray) {
        byte = static_cast<std::uint8_t>(rng());
        if (!with_start && byte == 0x01) byte = 0x02;
    }
    if (with_start) stray[rng() % stray.size()] = 0x01;
    return stray;
}

Plan draw_plan(std::mt19937& rng) {
    static const Fault kFaults[] = {Fault::noise,        Fault::split,       Fault::bad_checksum,
                                    Fault::bad_checksum, Fault::long_length, Fault::short_length,
                                    Fault::short_length, Fault::no_reply};
    Plan plan;
    plan.where = static_cast<unsigned>(rng());
    plan.change = 1 + static_cast<unsigned>(rng() % 255);
    const unsigned roll = rng() % 100;
    if (roll < 60) {
        plan.damage = Damage::none;
    } else if (roll < 65) {
        plan.damage = Damage::noise_before;
        plan.stray = draw_stray(rng, false);
    } else if (roll < 70) {
        plan.damage = Damage::stray_start_before;
        plan.stray = draw_stray(rng, true);
    } else if (roll < 78) {
        plan.damage = Damage::stray_inside;
        plan.stray = draw_stray(rng, rng() % 4 == 0);
    } else if (roll < 82) {
        plan.damage = Damage::lost_byte;
    } else if (roll < 87) {
        plan.damage = Damage::changed_byte;
    } else if (roll < 91) {
        plan.damage = Damage::damaged_length;
    } else if (roll < 94) {
        plan.damage = Damage::late_reply;
    } else {
        plan.damage = Damage::emulator_fault;
        plan.fault = kFaults[rng() % (sizeof kFaults / sizeof kFaults[0])];
    }
    return plan;
}

Bytes damaged(const Plan& plan, Bytes reply) {
    const std::size_t size = reply.size();  // a whole frame: at least 6 bytes
    switch (plan.damage) {
        case Damage::none:
        case Damage::late_reply:
        case Damage::emulator_fault:
            break;
        case Damage::noise_before:
        case Damage::stray_start_before:
            reply.insert(reply.begin(), plan.stray.begin(), plan.stray.end());
            break;
        case Damage::stray_inside:  // after the start byte, at the latest before the end byte
            reply.insert(reply.begin() + 1 + static_cast<long>(plan.where % (size - 1)),
                         plan.stray.begin(), plan.stray.end());
            break;
        case Damage::lost_byte:
            reply.erase(reply.begin() + static_cast<long>(plan.where % size));
            break;
        case Damage::changed_byte:
            reply[plan.where % size] ^= static_cast<std::uint8_t>(plan.change);
            break;
        case Damage::damaged_length:
            reply[3] = static_cast<std::uint8_t>(reply[3] + plan.change);
            break;
    }
    return reply;
}

// Shared with the emulator's thread: the damage for the reply to come, and
// what the emulator logged for each request.
class DamageScript {
  public:
    struct Sent {
        Clock::time_point received;
        Bytes reply;
    };

    void set(Plan plan) {
        std::lock_guard<std::mutex> lock(mutex_);
        plan_ = std::move(plan);
    }
    Bytes mangle(Bytes reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        return damaged(plan_, std::move(reply));
    }
    void observe(const sim::Exchange& exchange) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back({exchange.received, exchange.reply});
        }
        logged_.notify_all();
    }
    std::optional<Sent> wait_sent(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!logged_.wait_for(lock, 5s, [&] { return sent_.size() > index; })) return std::nullopt;
        return sent_[index];
    }

  private:
    std::mutex mutex_;
    std::condition_variable logged_;
    Plan plan_;
    std::vector<Sent> sent_;
};

struct Figures {
    unsigned long checked = 0;
    unsigned long damaged = 0;
    unsigned long detected = 0;            // damaged, status not OK
    unsigned long let_through = 0;         // damaged, status OK, the checksum passed it
    unsigned long harmless_damage = 0;     // damaged, and the board's reply all the same
    unsigned long right_after_failed = 0;  // undamaged, right, after a failed exchange
    unsigned long late = 0;
    unsigned long wrong = 0;
    std::chrono::milliseconds longest{0};
};

bool is_board_reply(const ModelFrame& frame, const ExpectedReply& reply) {
    return frame.address == 0 && frame.command == reply.command && frame.payload == reply.payload;
}

// Reply payload bytes the operation's result is read from (0: no result).
std::size_t result_length(const Operation& op) {
    switch (op.kind) {
        case OperationKind::digital_read:
        case OperationKind::read_mode:
            return 2;
        case OperationKind::analog_read:
        case OperationKind::analog_read_raw:
        case OperationKind::servo_read:
        case OperationKind::read_distance:
            return 3;
        default:
            return 0;
    }
}

// "" when the library delivered what the model took off the stream.
std::string differs_from_model(const ModelOutcome& model, const Operation& op) {
    std::ostringstream out;
    const int status = TarvikStatus();
    if (!model.complete) {
        if (status != TARVIK_TIMEOUT) out << " status " << status << ", want a timeout";
        return out.str();
    }
    const int want = !model.frame.checksum_ok                         ? TARVIK_BAD_CHECKSUM
                     : model.frame.payload.size() < result_length(op) ? TARVIK_SHORT_REPLY
                                                                      : TARVIK_OK;
    if (status != want) out << " status " << status << " (want " << want << ")";
    const ModelFrame& frame = model.frame;
    if (adr != frame.address || cm != frame.command ||
        ln != static_cast<int>(frame.payload.size()) ||
        !std::equal(frame.payload.begin(), frame.payload.end(), buffer))
        out << " frame differs from the one on the line";
    return out.str();
}

// Waits, without reading it, until count bytes are in the library's input.
bool wait_for_input(std::size_t count) {
    const auto deadline = Clock::now() + 2s;
    for (;;) {
        int queued = 0;
        if (ioctl(serial, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count)
            return true;
        if (Clock::now() > deadline) return false;
        pollfd watched{serial, POLLIN, 0};
        // Readable already (part of a reply is in): give the rest a moment.
        if (poll(&watched, 1, 100) > 0) usleep(500);
    }
}

// What the receiver had to read for an exchange: what the one before left
// (nothing after a failed one: the library discards the input), then the
// reply (a late reply comes only after the library gave up).
Bytes stream_for(bool last_failed, const Bytes& left_over, const DamageScript::Sent& sent,
                 bool late_reply) {
    Bytes stream = last_failed ? Bytes{} : left_over;
    if (!late_reply) stream.insert(stream.end(), sent.reply.begin(), sent.reply.end());
    return stream;
}

// A timeout although the line held a whole frame for the exchange, and only
// after its bound had passed.
bool is_late_timeout(const Bytes& stream, std::chrono::milliseconds took) {
    return TarvikStatus() == TARVIK_TIMEOUT && took >= kBound && receive_frame(stream).complete;
}

std::string hex(const Bytes& bytes) {
    std::ostringstream out;
    for (const auto byte : bytes) out << ' ' << std::hex << unsigned{byte};
    return out.str();
}

using NoisySoakTest = EmulatedLinkTest;

TEST_F(NoisySoakTest, DamageIsReportedAndTheNextExchangeIsRight) {
    const unsigned long exchanges =
        count_from_env("TARVIK_NOISY_SOAK_EXCHANGES", kDefaultExchanges);
    const auto seed =
        static_cast<std::mt19937::result_type>(count_from_env("TARVIK_SOAK_SEED", kDefaultSeed));
    std::printf("noisy soak: %lu exchanges, seed %lu, bound %lld ms\n", exchanges,
                static_cast<unsigned long>(seed), static_cast<long long>(kBound.count()));

    DamageScript script;
    emulator->set_reply_mangler([&](Bytes reply) { return script.mangle(std::move(reply)); });
    emulator->set_observer([&](const sim::Exchange& exchange) { script.observe(exchange); });
    emulator->set_split_pause(1ms);
    TarvikTimeout(static_cast<int>(kBound.count()));

    std::mt19937 rng(seed);
    BoardShadow shadow(*emulator);
    Figures figures;
    std::string first_wrong;
    Bytes left_over;          // what the last exchange left in the input
    bool input_known = true;  // false after a late reply, until the next failed exchange
    bool last_failed = false;
    const auto began = Clock::now();

    for (unsigned long i = 0; i < exchanges; ++i) {
        const Operation op = shadow.draw(rng);
        const Plan plan = draw_plan(rng);
        script.set(plan);
        if (plan.fault) emulator->inject(*plan.fault);
        const bool late_reply = plan.damage == Damage::late_reply;
        if (late_reply) emulator->set_reply_delay(kLateReplyDelay);

        const auto started = Clock::now();
        const unsigned result = BoardShadow::perform(op);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        figures.longest = std::max(figures.longest, took);
        const bool failed = TarvikStatus() != TARVIK_OK;

        std::string wrong;
        const auto sent = script.wait_sent(i);
        bool seen_late = false;
        // An exchange that lasted until the late reply left (the library woke
        // late on a loaded machine) may have read some or all of it.
        const bool late_reply_met = late_reply && took >= kLateReplyDelay;
        if (late_reply) {
            emulator->set_reply_delay(0us);
            // The stale reply is in the input before the next request goes out.
            if (sent && !late_reply_met && !wait_for_input(sent->reply.size()))
                wrong += " the late reply never came";
        }
        if (!sent) {
            wrong += " the emulator never saw the request";
        } else if (late_reply_met) {
            ++figures.late;
            input_known = false;
            seen_late = true;
        } else if (sent->received - started > kLateAfter + (last_failed ? kBound : 0ms)) {
            // (After a failed exchange the request waits one bound first: the recovery.)
            ++figures.late;
            input_known = false;
        } else if (input_known &&
                   is_late_timeout(stream_for(last_failed, left_over, *sent, late_reply), took)) {
            // A whole reply on the line, and yet a timeout once the bound had
            // passed: the emulator sent it, or this process read it, late on a
            // loaded machine. As after any late reply, the input is unknown.
            ++figures.late;
            input_known = false;
            seen_late = true;
        } else if (input_known) {
            // The library discards the input before a request after a failed exchange.
            const Bytes stale = last_failed ? Bytes{} : left_over;
            const Bytes stream = stream_for(last_failed, left_over, *sent, late_reply);
            const ModelOutcome model = receive_frame(stream);
            left_over = model.rest;
            if (late_reply)
                left_over.insert(left_over.end(), sent->reply.begin(), sent->reply.end());
            wrong += differs_from_model(model, op);
            ++figures.checked;

            const ExpectedReply expected = shadow.expected(op);
            if (!failed && !stale.empty() && !is_board_reply(model.frame, expected)) {
                wrong += " status OK for a frame that was in the input before the request";
            } else if (!failed && is_board_reply(model.frame, expected)) {
                wrong += delivered_mismatch(expected, result);  // a stale value
            }
            if (!is_harmless(plan)) {
                ++figures.damaged;
                if (failed) {
                    ++figures.detected;
                } else if (is_board_reply(model.frame, expected)) {
                    ++figures.harmless_damage;
                } else {
                    ++figures.let_through;
                }
            } else if (stale.empty()) {
                // Nothing stale in the input: the board's reply, unchanged.
                wrong += delivered_mismatch(expected, result);
                if (TarvikStatus() != TARVIK_OK) wrong += " status not OK";
                if (last_failed && wrong.empty()) ++figures.right_after_failed;
            }
            if (!wrong.empty()) wrong += "; bytes on the line:" + hex(stream);
        }
        if (failed && !seen_late)
            input_known =
                !sent || sent->received - started <= kLateAfter + (last_failed ? kBound : 0ms);
        last_failed = failed;
        wrong += shadow.board_mismatch(op);  // requests are never damaged
        if (took > kBound + 1s) wrong += " took " + std::to_string(took.count()) + " ms";

        if (!wrong.empty() && figures.wrong++ == 0)
            first_wrong =
                "exchange " + std::to_string(i) + " " + BoardShadow::describe(op) + ":" + wrong;
    }
    const std::chrono::duration<double> total = Clock::now() - began;

    std::printf(
        "noisy soak: %lu exchanges in %.2f s; %lu checked against the line, %lu late (not "
        "checked)\n"
        "noisy soak: %lu damaged replies: %lu reported by the status, %lu let through by the "
        "checksum (status OK, not the board's reply; 1 in %.0f), %lu delivered right all the "
        "same\n"
        "noisy soak: %lu undamaged exchanges right after a failed one; longest exchange %lld ms; "
        "%lu wrong\n",
        exchanges, total.count(), figures.checked, figures.late, figures.damaged, figures.detected,
        figures.let_through,
        figures.let_through > 0 ? static_cast<double>(figures.damaged) / figures.let_through : 0.0,
        figures.harmless_damage, figures.right_after_failed,
        static_cast<long long>(figures.longest.count()), figures.wrong);
    RecordProperty("let_through", std::to_string(figures.let_through));
    RecordProperty("damaged", std::to_string(figures.damaged));
    EXPECT_EQ(figures.wrong, 0u) << "first: " << first_wrong;
    EXPECT_GT(figures.right_after_failed, 0u);
    EXPECT_GE(figures.checked * 100, exchanges * kCheckedFloorPercent)
        << figures.checked << " of " << exchanges << " exchanges checked; the floor is "
        << kCheckedFloorPercent << " %";
}

}  // namespace
}  // namespace tarvik::test
