// What a run of repeated exchanges (watch, stats) met, for its summary.
#pragma once

#include <cstdint>
#include <string>

#include <tarvik/board.hpp>

#include "json.h"

namespace tarvik::tool {

struct SampleCounts {
    std::uint64_t exchanges = 0;
    std::uint64_t good = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t bad_checksums = 0;
    std::uint64_t bad_replies = 0;

    // Takes one exchange's outcome: runs `exchange`; a timeout, a bad
    // checksum or a rejected reply is counted and returned as its message
    // ("timeout", ...); other failures (port lost, cancelled) are thrown on.
    template <typename F>
    std::string count(F&& exchange) {
        ++exchanges;
        try {
            exchange();
            ++good;
            return {};
        } catch (const tarvik::TimeoutError&) {
            ++timeouts;
            return "timeout";
        } catch (const tarvik::ChecksumError&) {
            ++bad_checksums;
            return "bad checksum";
        } catch (const tarvik::ReplyError&) {
            ++bad_replies;
            return "bad reply";
        } catch (const tarvik::CancelledError&) {
            --exchanges;  // interrupted: not an exchange that ended
            throw;
        }
    }

    // "12 exchanges, 12 good, 0 timeouts, 0 bad checksums, 0 bad replies"
    std::string summary() const;
    void add_fields(Record& record) const;
};

}  // namespace tarvik::tool
