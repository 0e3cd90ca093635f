/*
 * Loads TOML text and hands out typed values from one table, turning each mismatch into an error
 * with its place. Every typed read goes through node(), which records the key; finish() compares
 * the table with that record, so it must run after all reads. The reader holds only a reference to
 * the table, which must outlive it.
 */
#include "table_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarvik::mqtt {

void Place::fail(const std::string& problem) const {
    std::string where = source_;
    if (line_ > 0) where += ":" + std::to_string(line_);
    throw ConfigError(where + ": " + key_ + ": " + problem);
}

Place TableReader::place_of(const std::string& key) const {
    const toml::node* node = table_.get(key);
    // A missing key has no position of its own, so the table's is used.
    const auto& at = node != nullptr ? node->source() : table_.source();
    return Place(source_, prefix_ + key, at.begin.line);
}

Place TableReader::place() const {
    // The prefix ends in a separator that is cut off here: "mqtt." is shown as "mqtt".
    return Place(source_, prefix_.empty() ? "(top)" : prefix_.substr(0, prefix_.size() - 1),
                 table_.source().begin.line);
}

const toml::node* TableReader::node(const std::string& key) {
    // Recorded even when the key is absent; an optional key that is asked for is thus a known one.
    asked_.insert(key);
    return table_.get(key);
}

std::optional<std::string> TableReader::text(const std::string& key) {
    const toml::node* found = node(key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_string()) place_of(key).fail("expected a string");
    return found->as_string()->get();
}

std::optional<bool> TableReader::boolean(const std::string& key) {
    const toml::node* found = node(key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_boolean()) place_of(key).fail("expected true or false");
    return found->as_boolean()->get();
}

std::optional<unsigned> TableReader::integer(const std::string& key, std::int64_t min,
                                             std::int64_t max) {
    const toml::node* found = node(key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_integer()) place_of(key).fail("expected an integer");
    const std::int64_t value = found->as_integer()->get();
    if (value < min || value > max) {
        place_of(key).fail(std::to_string(value) + " is out of range " + std::to_string(min) + "-" +
                           std::to_string(max));
    }
    // The range check makes this cast lossless only if min is not negative and max fits an
    // unsigned, which callers must ensure.
    return static_cast<unsigned>(value);
}

std::string TableReader::required_text(const std::string& key) {
    auto value = text(key);
    // Only absence fails here; an empty string is returned as it is.
    if (!value) place().fail("missing key " + key);
    return *value;
}

void TableReader::finish() const {
    for (const auto& [key, value] : table_) {
        const std::string name(key.str());
        if (asked_.count(name) == 0) {
            // Built directly to use the line of the key itself, where place_of() would use that of
            // its value.
            Place(source_, prefix_ + name, key.source().begin.line).fail("unknown key");
        }
    }
}

toml::table parse_toml(const std::string& text, const std::string& source) {
    try {
        return toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        throw ConfigError(source + ":" + std::to_string(error.source().begin.line) + ": " +
                          std::string(error.description()));
    }
}

std::string read_config_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path + ": cannot be read: " + std::strerror(errno));
    std::ostringstream text;
    // An empty file makes this insertion set failbit on the output stream, but str() still returns
    // the empty text.
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvik::mqtt
