// tarvik::Stats: a Board's link-health counters, and the one list of them
// that every report reads (the C++ API, the Python package, the tool's
// stats command, the bridge's stats topic): a new counter is one member and
// one row.
#ifndef TARVIK_STATS_HPP
#define TARVIK_STATS_HPP

#include <cstdint>

namespace tarvik {

// Link-health counters since the Board was opened.
struct Stats {
    std::uint64_t exchanges = 0;         // requests sent
    std::uint64_t timeouts = 0;          // exchanges without a complete reply in time
    std::uint64_t bad_checksums = 0;     // replies whose checksum did not match
    std::uint64_t skipped_bytes = 0;     // bytes skipped before a reply's start byte
    std::uint64_t rejected_replies = 0;  // replies skipped by the reply check
};

struct StatsField {
    const char* name;     // as programs read it: "skipped_bytes"
    const char* label;    // as people read it: "skipped bytes"
    const char* meaning;  // what it counts, briefly
    std::uint64_t Stats::*member;
};

// Every member of Stats, in its order.
inline constexpr StatsField kStatsFields[] = {
    {"exchanges", "exchanges", "requests sent", &Stats::exchanges},
    {"timeouts", "timeouts", "exchanges without a complete reply in time", &Stats::timeouts},
    {"bad_checksums", "bad checksums", "replies whose checksum did not match",
     &Stats::bad_checksums},
    {"skipped_bytes", "skipped bytes", "bytes before a reply's start byte", &Stats::skipped_bytes},
    {"rejected_replies", "rejected replies", "replies skipped by the reply check",
     &Stats::rejected_replies},
};

}  // namespace tarvik

#endif
