#include "option_scanner.h"

#include <cstring>
#include <utility>

namespace tarvik::cli {
namespace {

bool is_operand(const char* arg) {
    return arg[0] != '-' || arg[1] == '\0';
}

bool is_long(const std::string& arg) {
    return arg.rfind("--", 0) == 0;
}

std::string name_as_written(const std::string& arg, int letter) {
    if (is_long(arg)) return arg.substr(0, arg.find('='));
    return std::string("-") + static_cast<char>(letter);
}

}  // namespace

OptionScanner::OptionScanner(int argc, char** argv, std::vector<OptionSpec> specs,
                             Operands operands)
    : argc_(argc), argv_(argv), specs_(std::move(specs)) {
    // '+': stop at the first operand; ':': report a missing value as such.
    letters_ = operands == Operands::stop ? "+:" : ":";
    for (const OptionSpec& spec : specs_) {
        if (spec.id < 256) {
            letters_ += static_cast<char>(spec.id);
            if (spec.takes_value) letters_ += ':';
        }
        if (spec.name != nullptr) {
            table_.push_back(
                {spec.name, spec.takes_value ? required_argument : no_argument, nullptr, spec.id});
        }
    }
    table_.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0;  // glibc: start afresh, reading the ordering from letters_ again
}

Found OptionScanner::next() {
    if (!in_bundle_) {
        // The argument getopt_long reads next: past the operands it skips
        // (and later moves to the end) when operands come anywhere.
        element_ = optind == 0 ? 1 : optind;
        if (letters_[0] != '+') {
            while (element_ < argc_ && is_operand(argv_[element_])) ++element_;
        }
    }
    Found found;
    const bool dashes = element_ < argc_ && std::strcmp(argv_[element_], "--") == 0;
    const std::string argument = element_ < argc_ ? argv_[element_] : "";
    const int c = getopt_long(argc_, argv_, letters_.c_str(), table_.data(), nullptr);
    // getopt_long stays on an argument of several letters (-ab) until its last.
    in_bundle_ = c != -1 && optind == element_;
    if (c == -1) {
        found.kind = Found::Kind::end;
        found.dashes = dashes;
        return found;
    }
    found.argument = argument;
    if (c == ':') {
        found.kind = Found::Kind::missing_value;
        found.written = name_as_written(argument, optopt);
    } else if (c == '?') {
        // A known long option given a value reports its id in optopt.
        const bool value_refused = is_long(argument) && optopt != 0;
        found.kind = value_refused ? Found::Kind::unexpected_value : Found::Kind::unknown;
        found.written = name_as_written(argument, optopt);
    } else {
        found.kind = Found::Kind::option;
        found.id = c;
        found.value = optarg != nullptr ? optarg : "";
        found.written = name_as_written(argument, c);
    }
    return found;
}

int OptionScanner::first_operand() const {
    return optind;
}

Arguments::Arguments(const std::string& program, const std::vector<std::string>& args) {
    strings_.reserve(args.size() + 1);
    strings_.push_back(program);
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

}  // namespace tarvik::cli
