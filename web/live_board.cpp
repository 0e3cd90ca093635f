/*
 * Keeps the last known state of one board and passes each change to the open event streams. The
 * runner reports through the BoardEvents callbacks, which update the state under mutex_ and
 * broadcast while still holding it, so all streams see changes in the same order. Commands go the
 * other way: command() checks the request, queues it with the runner and waits for the outcome
 * without holding mutex_, because the callbacks need that lock meanwhile. A separate thread sends
 * the counters at intervals. stop() has to end the streams, the runner and that thread before the
 * members go.
 */
#include "live_board.h"

#include <algorithm>
#include <future>

#include "log.h"
#include "tarvik/stats.hpp"

namespace tarvik::web {
namespace {

using mqtt::EntityKindInfo;
using mqtt::kind_info;
using mqtt::PayloadStyle;

// A command is carried out within the board's timeout and one exchange
// before it; this only guards against a runner that never answers.
constexpr auto kCommandBound = std::chrono::seconds(10);

// Wall-clock time, which can jump when the clock is set, so it dates an event but does not prove
// the order of two.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string dump(const nlohmann::json& value) {
    // By default dump() throws on text that is not UTF-8. With replace the bad bytes become U+FFFD
    // and the event still goes out.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* unit_of(const EntityKindInfo& kind) {
    if (kind.read) return operation_info(*kind.read).unit;
    return "";
}

// The text the bridge's command rules read: a JSON string as it is, a JSON
// integer in decimal; nullopt for anything else.
std::optional<std::string> command_payload(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // The number 90 becomes the text 90, the same as the string "90"; 90.0, true and null are
    // turned away.
    if (value.is_number_integer()) return value.dump();
    return std::nullopt;
}

CommandAnswer refusal(int status, const std::string& why) {
    return {status, {{"error", why}}};
}

}  // namespace

nlohmann::json state_value(mqtt::EntityKind kind, unsigned value) {
    const EntityKindInfo& info = kind_info(kind);
    if (info.style == PayloadStyle::number) return value;
    return mqtt::format_state(info, value);
}

// The runner is made in the body, once states_ and presses_ have one slot per entity, because it
// is handed this object for its callbacks. No thread of this class runs until start().
LiveBoard::LiveBoard(mqtt::BoardConfig config, bool read_only)
    : config_(std::move(config)),
      read_only_(read_only),
      states_(config_.entities.size()),
      presses_(config_.entities.size(), 0) {
    // No reset line: pulsing it is the bridge's business on the Pi.
    runner_ = std::make_unique<mqtt::BoardRunner>(config_, *this, mqtt::ResetPulse{});
}

// Destroying a joinable std::thread ends the program, and callbacks must not reach members that
// are gone, so everything is stopped first. After an explicit stop() this is a second call, which
// finds no streams and no thread left to join.
LiveBoard::~LiveBoard() {
    stop();
}

void LiveBoard::start() {
    runner_->start();
    stats_thread_ = std::thread([this] { stats_loop(); });
}

void LiveBoard::stop() {
    std::vector<std::shared_ptr<EventStream>> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock that empties streams_, so subscribe() cannot add a stream that
        // nobody would close.
        stopping_ = true;
        streams.swap(streams_);
        stop_wake_.notify_all();
    }
    for (const auto& stream : streams) stream->close();
    // Called without mutex_: a callback still running in the runner may be waiting for that lock,
    // and stopping while holding it could deadlock.
    runner_->stop();
    if (stats_thread_.joinable()) stats_thread_.join();
}

// An entity without a reading has the value null. The range is a pair of numbers for the number
// style and OFF, ON otherwise, and is present only for entities that take commands.
nlohmann::json LiveBoard::entity_json(std::size_t index) const {
    const mqtt::EntityConfig& entity = config_.entities[index];
    const EntityKindInfo& kind = kind_info(entity.kind);
    nlohmann::json json = {
        {"name", entity.name},
        {"kind", kind.name},
        {"pin", entity.pin},
        {"unit", unit_of(kind)},
        {"value", states_[index] ? state_value(entity.kind, *states_[index]) : nlohmann::json()},
        {"commands", kind.write.has_value()},
    };
    if (kind.write) {
        if (kind.style == PayloadStyle::number) {
            json["range"] = {kind.set_min, kind.set_max};
        } else {
            json["range"] = {"OFF", "ON"};
        }
    }
    if (kind.style == PayloadStyle::pressed) json["presses"] = presses_[index];
    return json;
}

nlohmann::json LiveBoard::availability_json() const {
    nlohmann::json json = {{"type", "availability"},
                           {"online", online_},
                           {"identification", identification_},
                           {"time", now_ms()}};
    if (!online_) json["reason"] = offline_reason_;
    return json;
}

nlohmann::json LiveBoard::stats_json() const {
    // This touches the runner but none of the fields mutex_ guards. The callers run it before they
    // take the lock, or with the lock released, so callbacks are not held up by it.
    const mqtt::RunnerStats stats = runner_->take_stats();
    nlohmann::json json = {{"type", "stats"}, {"time", now_ms()}};
    for (const StatsField& field : kStatsFields) json[field.name] = stats.link.*field.member;
    // The exchanges that failed, for the page's header.
    json["errors"] = stats.link.timeouts + stats.link.bad_checksums + stats.link.rejected_replies;
    return json;
}

nlohmann::json LiveBoard::snapshot() const {
    // Fetched before the lock, so the counters can be a moment older than the entity states beside
    // them.
    nlohmann::json stats = stats_json();
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json entities = nlohmann::json::array();
    for (std::size_t i = 0; i < config_.entities.size(); ++i) entities.push_back(entity_json(i));
    nlohmann::json json = {
        {"name", config_.name},
        {"device", config_.device},
        {"identification", identification_},
        {"online", online_},
        {"read_only", read_only_},
        {"exchanges", stats["exchanges"]},
        {"errors", stats["errors"]},
        {"entities", entities},
    };
    if (!online_) json["reason"] = offline_reason_;
    return json;
}

// The caller holds mutex_, since streams_ is walked here. The event is serialised once and shared
// by all streams. Its opening brace is cut off, so {"type":"stats"} is passed on as
// "type":"stats"}; subscribe() does the same, and any new producer must match.
void LiveBoard::broadcast(const std::string& name, const nlohmann::json& event) {
    const std::string text = dump(event);
    auto shared = std::make_shared<const SharedEvent>(SharedEvent{name, text.substr(1)});
    for (const auto& stream : streams_) stream->push(shared);
}

std::shared_ptr<EventStream> LiveBoard::subscribe() {
    nlohmann::json stats = stats_json();
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit is tested under the lock that also covers the push_back below, so two subscribers
    // at once cannot both take the last place.
    if (stopping_ || streams_.size() >= kMaxStreams) return nullptr;
    auto stream = std::make_shared<EventStream>();
    const auto push = [&](const std::string& name, const nlohmann::json& event) {
        stream->push(std::make_shared<const SharedEvent>(SharedEvent{name, dump(event).substr(1)}));
    };
    // The first events and the entry into streams_ happen under one lock. A change therefore lands
    // either in these first states or in a later broadcast, and is neither lost nor sent twice.
    push("availability", availability_json());
    push("stats", stats);
    for (std::size_t i = 0; i < config_.entities.size(); ++i) {
        const mqtt::EntityConfig& entity = config_.entities[i];
        const EntityKindInfo& kind = kind_info(entity.kind);
        nlohmann::json event = {
            {"type", "state"},
            {"entity", entity.name},
            {"kind", kind.name},
            {"value", states_[i] ? state_value(entity.kind, *states_[i]) : nlohmann::json()},
            {"previous", nullptr},
            {"time", now_ms()}};
        if (kind.style == PayloadStyle::pressed) event["presses"] = presses_[i];
        push("state", event);
    }
    streams_.push_back(stream);
    return stream;
}

void LiveBoard::unsubscribe(const std::shared_ptr<EventStream>& stream) {
    stream->close();
    std::lock_guard<std::mutex> lock(mutex_);
    // After stop() has emptied streams_ this finds nothing to erase, which is harmless.
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

// The checks run from the cheapest to the slowest: read-only 403, unknown entity 404, entity
// without commands 409, bad value 400, and only then the board. config_ is const, so no lock is
// needed to read it.
CommandAnswer LiveBoard::command(const std::string& name, const nlohmann::json& value) {
    if (read_only_) return refusal(403, "this page is read-only (--read-only)");
    std::size_t index = 0;
    while (index < config_.entities.size() && config_.entities[index].name != name) ++index;
    if (index == config_.entities.size()) return refusal(404, "no such entity on this board");
    const mqtt::EntityConfig& entity = config_.entities[index];
    const EntityKindInfo& kind = kind_info(entity.kind);
    std::string problem;
    if (!kind.write) {
        // The bridge's words for it, whatever the value.
        mqtt::parse_command(kind, "", problem);
        return refusal(409, problem);
    }
    const std::optional<std::string> payload = command_payload(value);
    const auto parsed = payload ? mqtt::parse_command(kind, *payload, problem) : std::nullopt;
    if (!parsed) {
        if (!payload) problem = "expected {\"value\": N} or {\"value\": \"ON\"/\"OFF\"}";
        return refusal(400, problem);
    }
    // Shared with the callback because the wait below can time out first. The runner may then call
    // done after this function has returned, and the promise must still exist. A second set_value
    // would throw, so done may be called once at most.
    auto promise = std::make_shared<std::promise<mqtt::CommandResult>>();
    std::future<mqtt::CommandResult> result = promise->get_future();
    mqtt::Command command{index, *parsed, *payload, std::nullopt};
    command.done = [promise](const mqtt::CommandResult& outcome) { promise->set_value(outcome); };
    if (runner_->submit(std::move(command)) != mqtt::Submitted::queued)
        return refusal(503, "the board is offline; the command is not kept for later");
    if (result.wait_for(kCommandBound) != std::future_status::ready)
        return refusal(503, "the board did not carry out the command in time");
    const mqtt::CommandResult outcome = result.get();
    // An outcome without a value is a failure: 409 if the command was replaced by another, 503
    // otherwise. On success the answer carries both the value reported and the value asked for.
    if (!outcome.value) return refusal(outcome.replaced ? 409 : 503, outcome.error);
    return {200,
            {{"entity", entity.name},
             {"value", state_value(entity.kind, *outcome.value)},
             {"commanded", state_value(entity.kind, *parsed)}}};
}

void LiveBoard::board_online(const std::string& identification) {
    mqtt::log_event(config_.name + ": online (" + identification + ")");
    std::lock_guard<std::mutex> lock(mutex_);
    // The states are left alone here: what is read was cleared on going offline and fills again
    // through state_changed().
    online_ = true;
    identification_ = identification;
    broadcast("availability", availability_json());
}

void LiveBoard::board_offline(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    online_ = false;
    offline_reason_ = why;
    // What is read is unknown until the board is back; an output keeps the
    // value last written.
    broadcast("availability", availability_json());
    for (std::size_t i = 0; i < states_.size(); ++i) {
        const mqtt::EntityConfig& entity = config_.entities[i];
        // Entities already unknown are skipped, so a second offline report repeats the
        // availability event but no state events.
        if (!kind_info(entity.kind).read || !states_[i]) continue;
        const nlohmann::json before = state_value(entity.kind, *states_[i]);
        // Clearing the state also makes the next reading a first one, so a button held down across
        // the outage is not counted as a new press.
        states_[i].reset();
        broadcast("state", {{"type", "state"},
                            {"entity", entity.name},
                            {"kind", kind_info(entity.kind).name},
                            {"value", nullptr},
                            {"previous", before},
                            {"time", now_ms()}});
    }
}

void LiveBoard::state_changed(std::size_t index, unsigned value) {
    const mqtt::EntityConfig& entity = config_.entities[index];
    const EntityKindInfo& kind = kind_info(entity.kind);
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison is on the published JSON, not the raw reading. When both are the same the
    // older raw value stays in states_. An unknown state is null, so a first reading always counts
    // as a change.
    const nlohmann::json now = state_value(entity.kind, value);
    const nlohmann::json before =
        states_[index] ? state_value(entity.kind, *states_[index]) : nlohmann::json();
    // Readings that differ but mean the same (a switch reading 1 or 2) are
    // one state.
    if (now == before) return;
    const bool first = !states_[index].has_value();
    states_[index] = value;
    nlohmann::json event = {{"type", "state"}, {"entity", entity.name}, {"kind", kind.name},
                            {"value", now},    {"previous", before},    {"time", now_ms()}};
    if (kind.style == PayloadStyle::pressed) {
        // A press is a change to pressed, not the first reading after a
        // (re)start.
        if (!first && now == "ON") ++presses_[index];
        event["presses"] = presses_[index];
    }
    broadcast("state", event);
}

void LiveBoard::command_failed(std::size_t index, const std::string& payload,
                               const std::string& why) {
    // Only logged: the client waiting in command() gets its answer through the done callback.
    mqtt::log_event(config_.name + ": command refused: " + config_.entities[index].name + " <- " +
                    payload + ": " + why);
}

void LiveBoard::stats_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false when the interval has passed, which means a round of counters, and
    // true once stopping_ is set, which ends the loop.
    while (!stop_wake_.wait_for(lock, kStatsInterval, [this] { return stopping_; })) {
        lock.unlock();
        nlohmann::json stats = stats_json();
        lock.lock();
        // stop() may have run while the lock was released, so the flag is read again before
        // anything is sent.
        if (stopping_) break;
        // Nothing new, nothing sent: an idle board costs the streams nothing.
        const auto exchanges = stats["exchanges"].get<std::uint64_t>();
        if (exchanges == last_exchanges_) continue;
        last_exchanges_ = exchanges;
        broadcast("stats", stats);
    }
}

}  // namespace tarvik::web
