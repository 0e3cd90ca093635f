/*
 * Turns a loaded configuration into plain text for a person to read: broker settings first, then
 * each board with its topics, then that board's entities. Topic names come from a BoardTopics
 * built per board and limits from the entity's kind, so this code spells out no topic itself. It
 * only formats and returns a string.
 */
#include "check_report.h"

#include <sstream>

#include "board_bridge.h"
#include "topics.h"

namespace tarvik::mqtt {
namespace {

std::string ms(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

}  // namespace

// "(valid)" is fixed text, not the result of a test here, so pass only a Config that has come
// through loading.
std::string check_report(const Config& config) {
    std::ostringstream out;
    const MqttConfig& mqtt = config.mqtt;
    out << "configuration: " << config.source << " (valid)\n";
    out << "broker: " << mqtt.broker << (mqtt.insecure ? " (certificate not checked)" : "")
        << ", keepalive " << mqtt.keepalive << " s";
    if (!mqtt.username.empty()) out << ", user " << mqtt.username;
    // Prints the path of the password file only; the password itself stays out of the report.
    if (!mqtt.password_file.empty()) out << ", password from " << mqtt.password_file;
    out << "\n";
    // Counts by index because client_id_for() takes the board's position in the configuration.
    for (std::size_t b = 0; b < config.boards.size(); ++b) {
        const BoardConfig& board = config.boards[b];
        const BoardTopics topics(mqtt, board);
        out << "board " << board.name << " on " << board.device << ": timeout " << ms(board.timeout)
            << ", reset after "
            << (board.reset_after == 0 ? std::string("never")
                                       : std::to_string(board.reset_after) + " failed exchanges")
            << ", client id " << client_id_for(config, b) << "\n";
        out << "  availability " << topics.availability() << "\n";
        out << "  error        " << topics.error() << "\n";
        if (board.remote) out << "  exchange     " << topics.exchange() << " (remote exchanges)\n";
        // An interval of 0 means no statistics, so the topic is left out.
        if (mqtt.stats_interval > 0)
            out << "  stats        " << topics.stats() << " every " << mqtt.stats_interval
                << " s\n";
        for (const EntityConfig& entity : board.entities) {
            const EntityKindInfo& kind = kind_info(entity.kind);
            out << "  entity " << entity.name << ": " << kind.name << " on pin " << entity.pin;
            if (kind.read.has_value()) out << ", every " << ms(entity.interval);
            if (kind.style == PayloadStyle::pressed) out << ", debounce " << ms(entity.debounce);
            if (entity.min_change > 0) out << ", min change " << entity.min_change;
            out << "\n    state     " << topics.state(entity) << "\n";
            if (kind.write.has_value()) {
                // On/off kinds list the two words they accept, others their numeric limits:
                // set_min 0 and set_max 180 would print as (0-180).
                out << "    set       " << topics.set(entity) << " ("
                    << (kind.style == PayloadStyle::on_off
                            ? std::string("ON or OFF")
                            : std::to_string(kind.set_min) + "-" + std::to_string(kind.set_max))
                    << ")\n";
            }
            if (mqtt.discovery) out << "    discovery " << topics.discovery(entity) << "\n";
        }
    }
    return out.str();
}

}  // namespace tarvik::mqtt
