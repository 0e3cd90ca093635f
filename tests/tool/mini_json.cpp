/*
 * Checks a line against the JSON grammar in a single pass from left to right and collects the
 * fields of the outermost object. parse_json_object() starts a Parser at the opening brace;
 * object() and array() call value() for what they hold, and value() calls them back for nested
 * ones. The methods share one position, at_, which moves past what has been accepted. The first
 * false ends the whole parse, so nothing is put back after a failure. Nested values are checked as
 * strictly as the outer ones, but are handed over as a slice of the text.
 */
#include "mini_json.h"

#include <cctype>
#include <cstdint>
#include <set>

namespace tarvik::test {
namespace {

// Picks the shortest of the four UTF-8 lengths and puts six bits in each byte after the first.
// U+20AC falls in the third band: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. The caller
// must rule out lone surrogates first, as nothing is checked here.
void append_utf8(std::string* out, std::uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_surrogate(std::uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// A method returns true with at_ just behind what it read. After a false, at_ and the output may
// be left half way, so the caller has to give up too; the exceptions are eat() and word(), which
// move only on a match.
class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    // A null out means check only. Strings are given decoded and without quotes, everything else
    // as written, so the string "1" and the number 1 look the same to the caller, as do "null" and
    // null.
    bool value(std::string* out) {
        skip();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        const std::size_t start = at_;
        bool ok = false;
        if (c == '"') {
            std::string s;
            ok = string(&s);
            // The string is decoded into a local first, so out is untouched when it turns out to
            // be malformed.
            if (ok && out) *out = s;
            return ok;
        }
        if (c == '{') {
            // The nested object gets no map: its keys are still checked, and its text is cut out
            // below.
            ok = object(nullptr);
        } else if (c == '[') {
            ok = array();
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            ok = number();
        } else {
            // A failed word() leaves at_ alone, so the three can be tried in turn.
            ok = word("true") || word("false") || word("null");
        }
        if (ok && out) *out = text_.substr(start, at_ - start);
        return ok;
    }

    bool object(std::map<std::string, std::string>* fields) {
        if (!eat('{')) return false;
        skip();
        if (eat('}')) return true;
        std::set<std::string> keys;
        for (;;) {
            // After a comma the loop insists on another key, so {"a":1,} is refused.
            skip();
            std::string key, val;
            if (!string(&key)) return false;
            if (!keys.insert(key).second) return false;  // a key twice
            skip();
            if (!eat(':')) return false;
            if (!value(&val)) return false;
            if (fields) (*fields)[key] = val;
            skip();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }

    bool at_end() {
        skip();
        return at_ == text_.size();
    }

  private:
    // An empty array is accepted before the loop. Inside it a value must follow each comma, so
    // [1,] fails in value() at the bracket.
    bool array() {
        if (!eat('[')) return false;
        skip();
        if (eat(']')) return true;
        for (;;) {
            if (!value(nullptr)) return false;
            skip();
            if (eat(']')) return true;
            if (!eat(',')) return false;
        }
    }

    // Decodes up to the closing quote and appends to out, which must not be null. Raw control
    // characters below 0x20 are refused, and so is a text that ends before the quote.
    bool string(std::string* out) {
        if (!eat('"')) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                if (!utf8(out)) return false;
            } else {
                out->push_back(static_cast<char>(c));
                ++at_;
            }
        }
        return false;
    }

    // One UTF-8 sequence, decoded and checked against the shortest form.
    bool utf8(std::string* out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else {
            // A continuation byte (80 to BF) without a lead, or a byte from F8 up, cannot start a
            // sequence.
            return false;
        }
        // The length is checked before the loop, so the loop never reads past the end of a cut
        // sequence.
        if (at_ + length > text_.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + i]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, with the length as index; 0 and 1 do not
        // occur. C0 AF decodes to 0x2F in two bytes, which is below 0x80, so this overlong slash
        // is refused.
        static const std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[length] || cp > 0x10FFFF || is_surrogate(cp)) return false;
        out->append(text_, at_, length);
        at_ += length;
        return true;
    }

    // Called with at_ just behind the backslash. An unknown letter is an error and is not passed
    // through.
    bool escape(std::string* out) {
        if (at_ >= text_.size()) return false;
        const char e = text_[at_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out->push_back(e);
                return true;
            case 'b':
                out->push_back('\b');
                return true;
            case 'f':
                out->push_back('\f');
                return true;
            case 'n':
                out->push_back('\n');
                return true;
            case 'r':
                out->push_back('\r');
                return true;
            case 't':
                out->push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(&cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // a high surrogate: its low half must follow
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (is_surrogate(cp)) {
            // A low half with no high half before it.
            return false;
        }
        append_utf8(out, cp);
        return true;
    }

    // Adds four hex digits to *cp, which must be 0 at the start: 20AC goes 2, 0x20, 0x20A, 0x20AC.
    bool hex4(std::uint32_t* cp) {
        if (at_ + 4 > text_.size()) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            *cp = *cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                            ? h - '0'
                                                            : std::tolower(h) - 'a' + 10);
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        // The result is ignored because the minus sign is optional.
        eat('-');
        // A leading 0 stands alone. In 01 the number ends after the 0, and the caller then fails
        // on the 1, where it wants a comma or a closing bracket.
        if (!eat('0')) {
            if (!digits()) return false;
        }
        if (eat('.') && !digits()) return false;
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        return true;
    }
    // At least one digit is required, which is what refuses "1." and "1e".
    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
        return at_ > start;
    }
    // at_ never passes the end of the text, so compare() cannot throw; near the end it compares
    // what is left and finds it unequal.
    bool word(const char* w) {
        const std::string s = w;
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }
    bool eat(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // JSON has just these four blanks. std::isspace() would also let a form feed or a vertical tab
    // through.
    void skip() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // A reference, not a copy: the text must outlive the Parser.
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parse_json_object(const std::string& line) {
    Parser parser(line);
    std::map<std::string, std::string> fields;
    // object() does not skip blanks before the brace, so a line with leading blanks is refused,
    // while at_end() allows them after the object.
    if (!parser.object(&fields) || !parser.at_end()) return std::nullopt;
    return fields;
}

}  // namespace tarvik::test
