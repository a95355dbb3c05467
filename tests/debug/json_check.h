/*
 * Walks the text once from left to right by recursive descent, building nothing and answering yes
 * or no. The check starts in valid(), which allows white space around one value and then requires
 * the cursor to stand at the end of the text. value() chooses a rule by the next character, and
 * object() and array() call it again one level deeper. The rules share the cursor at_ and move it
 * past what they accept; a refusal ends the whole check, so the cursor isn't put back.
 */
#pragma once
// A strict check that a text is exactly one JSON value (RFC 8259), for the debug server's replies.

#include <cctype>
#include <string>

namespace kwy_test {

class JsonCheck {
  public:
    static bool valid(const std::string& text) {
        JsonCheck c(text);
        c.space();
        if (!c.value(0)) return false;
        c.space();
        return c.at_ == text.size();
    }

  private:
    explicit JsonCheck(const std::string& t) : t_(t) {}

    bool more() const { return at_ < t_.size(); }
    // Past the end this gives a zero byte, which starts no JSON token, so the rules can look ahead
    // without testing bounds.
    char peek() const { return more() ? t_[at_] : '\0'; }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
    }
    bool literal(const char* word) {
        const std::string w(word);
        // A text that ends inside the word compares unequal, so "tru" is refused.
        if (t_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool value(int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested empty arrays pass
        // and 66 don't.
        if (depth > 64) return false;
        switch (peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Everything else lands here, the end of the text included; number() refuses whatever
            // doesn't start with a minus or a digit.
            default: return number();
        }
    }
    bool object(int depth) {
        ++at_;
        space();
        // An empty object can end only here, before the loop. After a comma a key is required, so
        // {"a":1,} fails.
        if (peek() == '}') return ++at_, true;
        for (;;) {
            space();
            if (!string()) return false;
            space();
            if (peek() != ':') return false;
            ++at_;
            space();
            if (!value(depth + 1)) return false;
            space();
            if (peek() == '}') return ++at_, true;
            if (peek() != ',') return false;
            ++at_;
        }
    }
    bool array(int depth) {
        ++at_;
        space();
        if (peek() == ']') return ++at_, true;
        for (;;) {
            space();
            // After a comma a closing bracket is no value, which refuses [1,].
            if (!value(depth + 1)) return false;
            space();
            if (peek() == ']') return ++at_, true;
            if (peek() != ',') return false;
            ++at_;
        }
    }
    bool string() {
        if (peek() != '"') return false;
        ++at_;
        while (more()) {
            // Unsigned, so bytes from 0x80 up compare as large values and not as negative ones.
            const auto c = static_cast<unsigned char>(t_[at_]);
            if (c == '"') return ++at_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                const char e = peek();
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        // The cursor is on the u and the digits are the next four bytes. A missing
                        // one is replaced by 'g', which is no hex digit.
                        if (!std::isxdigit(static_cast<unsigned char>(at_ + i < t_.size() ? t_[at_ + i] : 'g'))) return false;
                    }
                    at_ += 5;
                    continue;
                }
                if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') return false;
                ++at_;
                continue;
            }
            if (c >= 0x80 && !utf8()) return false;
            // utf8() has already moved past its sequence, so only a plain ASCII byte still needs
            // the step.
            if (c < 0x80) ++at_;
        }
        return false;
    }
    // One well-formed UTF-8 sequence of two to four bytes.
    bool utf8() {
        const auto c = static_cast<unsigned char>(t_[at_]);
        // The lead byte sets how many bytes follow: C3 A9 has one. C0, C1 and stray continuation
        // bytes give -1; F5 and above are caught on the next line.
        int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        if (extra < 0 || (c >= 0xF5)) return false;
        for (int i = 1; i <= extra; ++i) {
            if (at_ + i >= t_.size()) return false;
            const auto n = static_cast<unsigned char>(t_[at_ + i]);
            if ((n & 0xC0) != 0x80) return false;
        }
        at_ += static_cast<size_t>(extra) + 1;
        return true;
    }
    bool number() {
        const size_t start = at_;
        if (peek() == '-') ++at_;
        // A leading zero stands alone. In "01" the 1 is left over, and the caller refuses it.
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++at_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        return at_ > start;
    }

    // A reference, not a copy: the checker lives only inside valid(), where the text outlasts it.
    const std::string& t_;
    size_t at_ = 0;
};

}  // namespace kwy_test
