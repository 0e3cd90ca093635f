#include "board_bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "availability.h"
#include "broker_url.h"
#include "discovery.h"
#include "exchange_json.h"
#include "exchange_request.h"
#include "log.h"
#include "quoting.h"

namespace tarvik::mqtt {
namespace {

constexpr auto kLastMessageBound = std::chrono::milliseconds(500);
constexpr auto kDefaultExpiry = std::chrono::seconds(5);
// States go at most once: each is superseded by the next, and every
// reconnect publishes them all afresh, so an acknowledgement would add
// nothing but the wait that holds the next command back behind it on the
// broker's side of the connection. Availability and discovery, rare and
// acted on, go at least once.
constexpr Delivery kStateDelivery = Delivery::at_most_once;

// A decimal count of microseconds, at most a day (a longer wait is the
// message expiry's to bound); nullopt for anything else.
std::optional<std::chrono::microseconds> parse_timeout(const std::string& text) {
    constexpr std::uint64_t kDay = 86400ULL * 1000000ULL;
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return std::chrono::microseconds(std::min(value, kDay));
}

std::string dump(const nlohmann::json& value) {
    // Payloads from the broker need not be UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string client_id_for(const Config& config, std::size_t board) {
    if (board == 0) return config.mqtt.client_id;
    return config.mqtt.client_id + "-" + config.boards[board].name;
}

BoardBridge::BoardBridge(const Config& config, std::size_t board, std::string client_id,
                         const Credentials& credentials, ResetPulse reset, std::string version)
    : mqtt_(config.mqtt),
      board_(config.boards[board]),
      topics_(config.mqtt, config.boards[board]),
      version_(std::move(version)),
      started_(std::chrono::steady_clock::now()),
      states_(board_.entities.size()) {
    std::string problem;
    LinkSettings settings{client_setup_for(mqtt_, *parse_broker_url(mqtt_.broker, problem),
                                           std::move(client_id), credentials.password),
                          topics_.availability(),
                          broker::kOffline,
                          {}};
    const std::string file = config.source == kBuiltInDefault
                                 ? std::string("a configuration file (-c FILE)")
                                 : config.source;
    settings.login.user = mqtt_.username;
    settings.login.user_source = config.source;
    settings.login.password_source = mqtt_.password_file;
    settings.login.user_hint = "username in " + file;
    settings.login.password_hint = "password_file in " + file;
    LinkHandlers handlers;
    handlers.connected = [this] { connected(); };
    handlers.disconnected = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        subscribed_ = false;
        claim_mid_ = 0;
    };
    handlers.subscribed = [this](int mid) { subscribed(mid); };
    handlers.taken_over = [this] { give_way(); };
    handlers.message = [this](const std::string& topic, const std::string& payload, bool retained,
                              const MessageMeta& meta) { message(topic, payload, retained, meta); };
    link_ = std::make_unique<MqttLink>(board_.name, std::move(settings), std::move(handlers));
    runner_ = std::make_unique<BoardRunner>(board_, *this, std::move(reset));
}

BoardBridge::~BoardBridge() {
    runner_.reset();
    link_.reset();
}

void BoardBridge::start() {
    link_->start();
    runner_->start();
}

void BoardBridge::request_stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    runner_->request_stop();
}

void BoardBridge::stop(const std::optional<std::set<std::string>>& keep) {
    request_stop();
    // While the connection is still up: what the runner had queued is
    // answered or refused, so no one waits for it in vain.
    runner_->stop();
    std::vector<std::string> retired;
    bool taken_over = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_over = taken_over_;
        for (const std::string& topic : published_) {
            if (keep && subscribed_ && keep->count(topic) == 0) retired.push_back(topic);
        }
    }
    for (const std::string& topic : retired) link_->publish(topic, "", true);
    // Not for a board another bridge serves now: its availability is that one's.
    link_->stop(taken_over ? std::string() : topics_.availability(), broker::kOffline, true,
                kLastMessageBound);
}

std::set<std::string> BoardBridge::retained_topics() const {
    std::set<std::string> topics;
    for (const EntityConfig& entity : board_.entities) {
        topics.insert(topics_.state(entity));
        if (mqtt_.discovery) topics.insert(topics_.discovery(entity));
    }
    return topics;
}

void BoardBridge::continue_from(const BoardBridge& before) {
    runner_->assume_written(before.board_, before.runner_->written());
}

bool BoardBridge::taken_over() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_over_;
}

void BoardBridge::connected() {
    // First a look at what the broker holds on the availability topic: once
    // the SUBACK of the subscription after it is in, its retained message
    // (sent after the first SUBACK) has arrived too. Nothing else is
    // asked for before the board is claimed (see subscribed()): a bridge
    // that gives way disconnects while nothing more is on its way to it,
    // so that its DISCONNECT goes out whole and the broker drops its will.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        other_claim_ = false;
    }
    link_->subscribe(topics_.availability());
    // Commands and exchanges at most once: see Delivery.
    const int mid = link_->subscribe(topics_.all_sets(), Delivery::at_most_once);
    std::lock_guard<std::mutex> lock(mutex_);
    claim_mid_ = mid;
}

void BoardBridge::give_way() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (taken_over_) return;
        taken_over_ = true;
        subscribed_ = false;
    }
    log_event(board_.name + ": another client connected to the broker as " + link_->client_id() +
              " and took this bridge's session (a second bridge with the same board name or "
              "client_id?): board " +
              board_.name +
              " is no longer served here and its connection is not made again; give each "
              "bridge its own client_id (or board name), then reload");
    link_->give_up();
}

void BoardBridge::subscribed(int mid) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (mid == 0 || mid != claim_mid_) return;
    claim_mid_ = 0;
    if (claimed_before_ && other_claim_) {
        // The broker let another client in with this client id since this
        // bridge's last connection (it closed that one for it): connecting
        // again would close the other's in turn, once a second, for ever.
        lock.unlock();
        give_way();
        return;
    }
    claimed_before_ = true;
    if (board_.remote) link_->subscribe(topics_.exchange(), Delivery::at_most_once);
    if (mqtt_.discovery) link_->subscribe(topics_.home_assistant_status());
    // From here on what changes is published as it changes; before, it would
    // reach the broker ahead of the subscriptions, and a client that saw the
    // board online could send a command no one was subscribed to yet.
    subscribed_ = true;
    publish_states();
    if (mqtt_.discovery) publish_discovery();
    // Last: a client that sees the board online finds its states and
    // discovery already retained in the broker.
    link_->publish_claim(online_ && !stopping_ ? broker::kOnline : broker::kOffline);
}

void BoardBridge::publish_states() {
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (!states_[i]) continue;
        const EntityConfig& entity = board_.entities[i];
        link_->publish(topics_.state(entity), format_state(kind_info(entity.kind), *states_[i]),
                       true, kStateDelivery);
        published_.insert(topics_.state(entity));
    }
}

void BoardBridge::publish_discovery() {
    // Until the board has said what it is, there is no model to announce.
    if (!identification_) return;
    for (const EntityConfig& entity : board_.entities) {
        link_->publish(topics_.discovery(entity),
                       discovery_config(topics_, board_, entity, *identification_, version_), true);
        published_.insert(topics_.discovery(entity));
    }
}

void BoardBridge::message(const std::string& topic, const std::string& payload, bool retained,
                          const MessageMeta& meta) {
    {
        // What still arrives before the connection closes is the other's.
        std::lock_guard<std::mutex> lock(mutex_);
        if (taken_over_) return;
    }
    if (board_.remote && topic == topics_.exchange()) {
        if (!retained) handle_exchange(payload, meta);
        return;
    }
    if (topic == topics_.availability()) {
        // Only what another client published says something: this bridge
        // sees its own claims come back too.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!meta.instance.empty() && meta.instance != link_->instance()) other_claim_ = true;
        return;
    }
    if (topic == topics_.home_assistant_status()) {
        if (payload != "online") return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!subscribed_) return;
        log_detail(board_.name + ": Home Assistant started; announcing the entities again");
        publish_discovery();
        publish_states();
        return;
    }
    const std::string name = topics_.entity_of_set(topic);
    if (!name.empty()) handle_set(name, topic, payload, retained);
}

void BoardBridge::handle_exchange(const std::string& payload, const MessageMeta& meta) {
    using broker::ExchangeError;
    const auto arrived = std::chrono::steady_clock::now();
    // An answer goes to a reply topic of this board and nowhere else: never
    // onto its availability, a discovery config or another board's topics.
    if (!topics_.is_reply(meta.response_topic)) {
        refusals_.log(board_.name + ": a remote exchange " +
                      (meta.response_topic.empty()
                           ? std::string("without a response topic")
                           : "answered on '" + shortened(meta.response_topic) + "', not " +
                                 topics_.reply_pattern() + ",") +
                      " is not run");
        return;
    }
    if (meta.correlation.size() > broker::kMaxCorrelation) {
        refusals_.log(board_.name + ": a remote exchange with " +
                      std::to_string(meta.correlation.size()) +
                      " bytes of correlation data (at most " +
                      std::to_string(broker::kMaxCorrelation) + ") is not run");
        return;
    }
    const auto answer = [this, meta](const ExchangeResult& result) {
        std::string text;
        if (result.reply) {
            const Reply& reply = *result.reply;
            text = broker::answer_text({reply.address, reply.command, reply.payload});
        } else {
            text = broker::answer_text(result.error, result.message);
        }
        link_->publish_answer(meta, text);
    };
    const auto refuse_request = [&](const std::string& why) {
        answer({std::nullopt, ExchangeError::invalid,
                "not an exchange request (" + std::to_string(payload.size()) + " bytes: '" +
                    shortened(payload) + "'): " + shortened(why, kQuotedBytes * 2)});
    };
    if (payload.size() > broker::kMaxRequestText) {
        refuse_request("longer than " + std::to_string(broker::kMaxRequestText) + " bytes");
        return;
    }
    ExchangeRequest request;
    // An MQTT 5 request says how long it stays worth answering (the
    // message expiry, in whole seconds) and how long its client waits (to
    // the microsecond); the sooner holds; 5 s if it says neither.
    request.deadline = arrived + (meta.expiry_s ? std::chrono::seconds(*meta.expiry_s)
                                                : std::chrono::seconds(kDefaultExpiry));
    if (meta.timeout_us) {
        const std::optional<std::chrono::microseconds> timeout = parse_timeout(*meta.timeout_us);
        if (!timeout) {
            refuse_request(std::string(broker::kTimeoutProperty) + " '" +
                           shortened(*meta.timeout_us) + "' is not a number of microseconds");
            return;
        }
        request.deadline = std::min(request.deadline, arrived + *timeout);
    }
    broker::Frame frame;
    std::string problem;
    if (!broker::parse_request(payload, frame, problem)) {
        refuse_request(problem);
        return;
    }
    request.address = frame.address;
    request.command = frame.command;
    request.payload = std::move(frame.payload);
    request.answer = answer;
    Command command;
    command.exchange = std::move(request);
    switch (runner_->submit(std::move(command))) {
        case Submitted::queued:
            break;
        case Submitted::offline:
            answer({std::nullopt, ExchangeError::offline, "the board is offline"});
            break;
        case Submitted::full:
            refusals_.log(board_.name + ": a remote exchange is not run: " +
                          std::to_string(BoardRunner::kMaxPendingExchanges) +
                          " are waiting already");
            answer({std::nullopt, ExchangeError::busy,
                    "not run: " + std::to_string(BoardRunner::kMaxPendingExchanges) +
                        " remote exchanges are waiting for board " + board_.name + " already"});
            break;
    }
}

void BoardBridge::handle_set(const std::string& name, const std::string& topic,
                             const std::string& payload, bool retained) {
    std::size_t index = 0;
    while (index < board_.entities.size() && board_.entities[index].name != name) ++index;
    if (index == board_.entities.size()) {
        refuse(name, payload, "no such entity on this board");
        return;
    }
    const EntityKindInfo& kind = kind_info(board_.entities[index].kind);
    if (retained) {
        // A retained command would be carried out again on every connect.
        refuse(name, payload,
               "a retained command is not carried out (publish " + topic +
                   " without the retain flag)");
        return;
    }
    std::string problem;
    const auto value = parse_command(kind, payload, problem);
    if (!value) {
        refuse(name, payload, problem);
        return;
    }
    // Only an offline board refuses a good command: one for an output that
    // still has one waiting takes its place.
    if (runner_->submit(Command{index, *value, payload, std::nullopt}) == Submitted::offline) {
        refuse(name, payload, "the board is offline; the command is not kept for later");
    }
}

void BoardBridge::refuse(const std::string& entity, const std::string& payload,
                         const std::string& why) {
    // What another client sent is quoted in part, with its length.
    const nlohmann::json message = {{"entity", shortened(entity)},
                                    {"payload", shortened(payload)},
                                    {"payload_bytes", payload.size()},
                                    {"message", why}};
    const std::string text = dump(message);
    refusals_.log(board_.name + ": command refused: " + text);
    link_->publish(topics_.error(), text, false, Delivery::at_most_once);
}

void BoardBridge::board_online(const std::string& identification) {
    log_event(board_.name + ": online (" + identification + ")");
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    online_ = true;
    const bool identified = identification != identification_;
    identification_ = identification;
    // Not connected yet: connected() announces it, after subscribing.
    if (!subscribed_) return;
    // The model in the device block comes from the board itself: discovery
    // waits for it, and is in place before anyone sees the board online.
    if (identified && mqtt_.discovery) publish_discovery();
    link_->publish_claim(broker::kOnline);
}

void BoardBridge::board_offline(const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    online_ = false;
    // What is read is published afresh when the board is back.
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (kind_info(board_.entities[i].kind).read) states_[i].reset();
    }
    if (stopping_ || !subscribed_) return;
    link_->publish_claim(broker::kOffline);
}

void BoardBridge::state_changed(std::size_t entity, unsigned value) {
    const EntityConfig& config = board_.entities[entity];
    const std::string text = format_state(kind_info(config.kind), value);
    std::lock_guard<std::mutex> lock(mutex_);
    // Readings that differ but mean the same (a switch reading 1 or 2) are
    // one state.
    if (states_[entity] && format_state(kind_info(config.kind), *states_[entity]) == text) return;
    log_detail(board_.name + ": " + config.name + " = " + text);
    states_[entity] = value;
    if (!subscribed_) return;
    link_->publish(topics_.state(config), text, true, kStateDelivery);
    published_.insert(topics_.state(config));
}

void BoardBridge::command_failed(std::size_t entity, const std::string& payload,
                                 const std::string& why) {
    refuse(board_.entities[entity].name, payload, why);
}

void BoardBridge::publish_stats() {
    const RunnerStats stats = runner_->take_stats();
    nlohmann::json periods = nlohmann::json::object();
    for (const auto& [name, period] : stats.poll_periods) {
        periods[name] = static_cast<double>(static_cast<long long>(period * 10 + 0.5)) / 10;
    }
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    nlohmann::json message = {
        {"poll_period_ms", periods},   {"resets", stats.resets},
        {"uptime_s", uptime.count()},  {"broker_reconnects", link_->reconnects()},
        {"online", runner_->online()},
    };
    for (const StatsField& field : kStatsFields) message[field.name] = stats.link.*field.member;
    link_->publish(topics_.stats(), dump(message), false, Delivery::at_most_once);
}

}  // namespace tarvik::mqtt
