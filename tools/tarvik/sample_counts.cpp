/*
 * Renders the counters of a run as one line of text and as JSON fields, both in the same order.
 */
#include "sample_counts.h"

#include "output.h"

namespace tarvik::tool {

// The last four need not add up to exchanges: a failure count() passes on, other than a
// cancellation, stays counted in exchanges alone.
std::string SampleCounts::summary() const {
    return std::to_string(exchanges) + " exchanges, " + std::to_string(good) + " good, " +
           std::to_string(timeouts) + " timeouts, " + std::to_string(bad_checksums) +
           " bad checksums, " + std::to_string(bad_replies) + " bad replies";
}

void SampleCounts::add_fields(Record& record) const {
    // Fields are appended, so those already in the record stay in front.
    record.push_back({"exchanges", number(exchanges)});
    record.push_back({"good", number(good)});
    record.push_back({"timeouts", number(timeouts)});
    record.push_back({"bad_checksums", number(bad_checksums)});
    record.push_back({"bad_replies", number(bad_replies)});
}

}  // namespace tarvik::tool
