#include "mini_json.h"

#include <cctype>

namespace tarvik::test {
namespace {

class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool value(std::string* out) {
        skip();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        const std::size_t start = at_;
        bool ok = false;
        if (c == '"') {
            std::string s;
            ok = string(&s);
            if (ok && out) *out = s;
            return ok;
        }
        if (c == '{') {
            ok = object(nullptr);
        } else if (c == '[') {
            ok = array();
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            ok = number();
        } else {
            ok = word("true") || word("false") || word("null");
        }
        if (ok && out) *out = text_.substr(start, at_ - start);
        return ok;
    }

    bool object(std::map<std::string, std::string>* fields) {
        if (!eat('{')) return false;
        skip();
        if (eat('}')) return true;
        for (;;) {
            skip();
            std::string key, val;
            if (!string(&key)) return false;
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
    bool string(std::string* out) {
        if (!eat('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at_ >= text_.size()) return false;
                const char e = text_[at_++];
                if (e == 'u') {
                    if (at_ + 4 > text_.size()) return false;
                    for (int i = 0; i < 4; ++i)
                        if (!std::isxdigit(static_cast<unsigned char>(text_[at_ + i])))
                            return false;
                    out->push_back(static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16)));
                    at_ += 4;
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                } else {
                    return false;
                }
            } else {
                out->push_back(c);
            }
        }
        return false;
    }
    bool number() {
        const std::size_t start = at_;
        if (text_[at_] == '-') ++at_;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        return at_ > start;
    }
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
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parse_json_object(const std::string& line) {
    Parser parser(line);
    std::map<std::string, std::string> fields;
    if (!parser.object(&fields) || !parser.at_end()) return std::nullopt;
    return fields;
}

}  // namespace tarvik::test
