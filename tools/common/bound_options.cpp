/*
 * Turns the option table into scanner specs, then looks up each option the scanner finds by its id
 * and stores it through the bound pointers. The first problem ends the loop with its message, so
 * places filled by earlier options keep their new values even when an error is returned.
 */
#include "bound_options.h"

#include "option_scanner.h"

namespace tarvik::cli {

std::string read_bound_options(int argc, char** argv, const std::vector<BoundOption>& options,
                               const UsageWords& words) {
    std::vector<OptionSpec> specs;
    for (const BoundOption& option : options)
        specs.push_back({option.id, option.name, option.text != nullptr});
    OptionScanner scanner(argc, argv, specs, Operands::stop);
    for (;;) {
        const Found found = scanner.next();
        switch (found.kind) {
            case Found::Kind::end: {
                // Nothing but options: "--" and whatever follows are not ours.
                const int first = scanner.first_operand() - (found.dashes ? 1 : 0);
                // When "--" was given, `first` steps back onto it, so "prog -- x" complains about
                // '--' and not about 'x'.
                if (first < argc) return std::string(words.operand) + " '" + argv[first] + "'";
                return {};
            }
            case Found::Kind::unknown:
                return std::string(words.unknown_option) + " '" + found.argument + "'";
            case Found::Kind::unexpected_value:
                return found.written + " takes no value";
            case Found::Kind::missing_value:
                return found.written + " needs a value";
            case Found::Kind::option:
                break;
        }
        for (const BoundOption& option : options) {
            if (option.id != found.id) continue;
            if (option.flag != nullptr) *option.flag = true;
            if (option.text == nullptr) break;
            // An empty value counts as a missing one, and the bound string keeps its old contents.
            if (found.value.empty()) return found.written + " needs a value";
            *option.text = found.value;
        }
    }
}

}  // namespace tarvik::cli
