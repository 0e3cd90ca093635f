// Reading a TOML table key by key, with every problem reported as
// "FILE:LINE: KEY: problem" (ConfigError).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "config_error.h"

namespace tarvik::mqtt {

// Where a value came from, for messages.
class Place {
  public:
    Place(std::string source, std::string key, std::uint32_t line)
        : source_(std::move(source)), key_(std::move(key)), line_(line) {}
    [[noreturn]] void fail(const std::string& problem) const;
    const std::string& source() const { return source_; }
    const std::string& key() const { return key_; }
    std::uint32_t line() const { return line_; }

  private:
    std::string source_;
    std::string key_;
    std::uint32_t line_;
};

// One TOML table whose keys are read one by one; finish() refuses the keys
// nobody asked for.
class TableReader {
  public:
    TableReader(const toml::table& table, std::string source, std::string prefix)
        : table_(table), source_(std::move(source)), prefix_(std::move(prefix)) {}

    Place place_of(const std::string& key) const;
    Place place() const;
    const toml::node* node(const std::string& key);

    std::optional<std::string> text(const std::string& key);
    std::optional<bool> boolean(const std::string& key);
    std::optional<unsigned> integer(const std::string& key, std::int64_t min, std::int64_t max);
    std::string required_text(const std::string& key);

    void finish() const;

  private:
    const toml::table& table_;
    std::string source_;
    std::string prefix_;
    std::set<std::string> asked_;
};

// Parses TOML text; a syntax error is a ConfigError naming `source` and the line.
toml::table parse_toml(const std::string& text, const std::string& source);
// A configuration file's text; one that cannot be read is a ConfigError
// naming it and the cause.
std::string read_config_text(const std::string& path);

}  // namespace tarvik::mqtt
