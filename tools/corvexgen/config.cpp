/*
 * Turns configuration text into a GeneratorConfig in two passes. parse_toml goes through the text
 * line by line and builds a root table plus a list of named tables, noting the line of each header
 * and key. parse_config then walks those tables in file order, with a TableReader per table to
 * check key names, types and ranges, so that errors can point back at a line. The first error ends
 * the work: helpers return false, and reads are chained with || so the ones after a failure do not
 * run. The result is built in a local object and moved to the caller only after the last check, so
 * a failed parse_config leaves *out as it was.
 */
#include "tools/corvexgen/config.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace corvex::gen {

namespace {

std::string where(const std::string& origin, int line) {
    return origin + ":" + std::to_string(line) + ": ";
}

// [b, e) shrinks from both ends, and the second loop stops at b, so a string of blanks gives an
// empty result. The casts matter because isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Used for table names and for keys. A dot or a quote fails the character test, which is how
// dotted and quoted keys are refused.
bool is_bare_key(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    return true;
}

// A quoted string starting at text[0] == '"'; `used` receives the characters consumed.
bool parse_string(const std::string& text, std::string* out, size_t* used) {
    // The caller has already seen the opening quote at index 0, so scanning starts at 1.
    out->clear();
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        // The count includes both quotes: for "ab" followed by a comment, used is 4, and the
        // caller inspects what follows from there.
        if (c == '"') {
            *used = i + 1;
            return true;
        }
        if (c == '\\') {
            // Steps onto the escaped character here, so an escaped quote never reaches the
            // closing-quote test above. A backslash at the very end leaves the string
            // unterminated.
            if (++i >= text.size()) return false;
            switch (text[i]) {
                case '"':
                    out->push_back('"');
                    break;
                case '\\':
                    out->push_back('\\');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                default:
                    return false;
            }
            continue;
        }
        out->push_back(c);
    }
    return false;
}

// Drops the underscores, takes an optional sign and an optional 0x, then builds the magnitude
// unsigned and applies the sign last: -0x1_0 gives -16. *out is written only on success.
bool parse_integer(const std::string& text, int64_t* out) {
    std::string digits;
    for (char c : text) {
        if (c != '_') digits.push_back(c);
    }
    bool negative = false;
    size_t i = 0;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        i = 1;
    }
    int base = 10;
    // The size test comes first so that a lone "0" does not read past its end; it stays decimal.
    if (digits.size() > i + 1 && digits[i] == '0' && (digits[i + 1] == 'x' || digits[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses empty text, a lone sign and a bare "0x", none of which has a digit left.
    if (i >= digits.size()) return false;
    uint64_t value = 0;
    for (; i < digits.size(); ++i) {
        int d;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap unnoticed. In
        // base 10, 1844674407370955161 may still take the digit 5, giving UINT64_MAX, but not 6.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // The same limit holds for both signs, so the cast and the negation below cannot overflow;
    // INT64_MIN itself is refused.
    if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
}

}  // namespace

// A value has to end on its own line. *out is reset first, and after a failure it holds the tables
// and keys read up to that point.
bool parse_toml(const std::string& text, const std::string& origin, TomlDocument* out, std::string* error) {
    *out = TomlDocument{};
    // The table that receives the keys; it stays on the root until the first header appears.
    TomlTable* current = &out->root;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    // Captures line by reference, so a message names the line being read at the time of the call.
    auto fail = [&](const std::string& reason) {
        if (error) *error = where(origin, line) + reason;
        return false;
    };
    while (std::getline(in, raw)) {
        // Counted before any continue, so blank and comment lines keep the numbering true to the
        // file.
        ++line;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string s = trim(raw);
        if (s.empty() || s[0] == '#') continue;
        if (s[0] == '[') {
            if (s.size() < 4 || s[1] != '[') return fail("only [[table]] headers are accepted");
            size_t close = s.find("]]");
            if (close == std::string::npos) return fail("unterminated table header");
            std::string rest = trim(s.substr(close + 2));
            if (!rest.empty() && rest[0] != '#') return fail("text after a table header");
            // The first two characters are '[', so close is at least 2 and the length cannot wrap.
            // For [[exclude]] close is 9 and the name is 7 characters long.
            std::string name = trim(s.substr(2, close - 2));
            if (!is_bare_key(name)) return fail("bad table name '" + name + "'");
            // A repeated name adds another entry instead of merging with the earlier one.
            out->arrays.emplace_back(name, TomlTable{});
            // Growing the vector may move its elements, so this pointer must be set again after
            // each emplace_back, before another key is stored.
            current = &out->arrays.back().second;
            current->line = line;
            continue;
        }
        // Splits at the first '=', so a quoted value may contain more of them.
        size_t eq = s.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        std::string key = trim(s.substr(0, eq));
        if (!is_bare_key(key)) return fail("bad key '" + key + "'");
        // Duplicates are checked per table; the same key may appear again under another header.
        if (current->values.count(key)) return fail("key '" + key + "' given twice");
        std::string value_text = trim(s.substr(eq + 1));
        TomlValue value;
        std::string rest;
        // Strings are recognised before any search for '#', because a quoted string may contain
        // one.
        if (!value_text.empty() && value_text[0] == '"') {
            std::string str;
            size_t used = 0;
            if (!parse_string(value_text, &str, &used)) return fail("bad string for '" + key + "'");
            value = str;
            rest = trim(value_text.substr(used));
        } else {
            // Without a '#', hash is npos and substr takes the whole text. An empty value or
            // trailing words, as in "5 x", stay in word and fail as a bad value.
            size_t hash = value_text.find('#');
            std::string word = trim(value_text.substr(0, hash));
            rest = hash == std::string::npos ? "" : value_text.substr(hash);
            int64_t number = 0;
            if (word == "true")
                value = true;
            else if (word == "false")
                value = false;
            else if (parse_integer(word, &number))
                value = number;
            else
                return fail("bad value for '" + key + "'");
        }
        if (!rest.empty() && rest[0] != '#') return fail("text after the value of '" + key + "'");
        // Both maps must be filled together: TableReader looks lines up with at(), which throws if
        // the key is absent.
        current->values[key] = value;
        current->value_lines[key] = line;
    }
    return true;
}

namespace {

// Typed reads of one table, checking that every key is known.
class TableReader {
  public:
    TableReader(const TomlTable& table, const std::string& origin, std::string* error)
        : table_(table), origin_(origin), error_(error) {}

    // Called before the typed reads, so a misspelt required key is reported as unknown and not as
    // missing. The map is sorted, so of several unknown keys the alphabetically first is named.
    bool keys_known(const std::set<std::string>& known) {
        for (const auto& [key, value] : table_.values) {
            if (!known.count(key)) return fail(table_.value_lines.at(key), "unknown key '" + key + "'");
        }
        return true;
    }
    // An absent optional key succeeds and leaves *out alone, which is how defaults survive. An
    // absent required key is reported at the table's header line, a bad value at the key's own
    // line.
    bool u32(const std::string& key, uint32_t* out, bool required) {
        auto it = table_.values.find(key);
        if (it == table_.values.end()) return !required || fail(table_.line, "missing key '" + key + "'");
        const int64_t* v = std::get_if<int64_t>(&it->second);
        // The value is still 64 bits wide here, so -1 and 0x100000000 are caught before the
        // narrowing cast could wrap them.
        if (v == nullptr || *v < 0 || *v > 0xFFFFFFFFll) {
            return fail(table_.value_lines.at(key), "'" + key + "' must be an integer from 0 to 0xFFFFFFFF");
        }
        *out = static_cast<uint32_t>(*v);
        return true;
    }
    bool str(const std::string& key, std::string* out, bool required) {
        auto it = table_.values.find(key);
        if (it == table_.values.end()) return !required || fail(table_.line, "missing key '" + key + "'");
        const std::string* v = std::get_if<std::string>(&it->second);
        if (v == nullptr) return fail(table_.value_lines.at(key), "'" + key + "' must be a string");
        *out = *v;
        return true;
    }
    // Leaves the optional unset when the key is absent, so a caller can tell "not given" from an
    // explicit false.
    bool flag(const std::string& key, std::optional<bool>* out) {
        auto it = table_.values.find(key);
        if (it == table_.values.end()) return true;
        const bool* v = std::get_if<bool>(&it->second);
        if (v == nullptr) return fail(table_.value_lines.at(key), "'" + key + "' must be true or false");
        *out = *v;
        return true;
    }
    // Overwrites *out only when the key is present, so a default of true, as for
    // literal_pointer_seeds, holds without the key.
    bool flag(const std::string& key, bool* out) {
        std::optional<bool> v;
        if (!flag(key, &v)) return false;
        if (v) *out = *v;
        return true;
    }
    // Returns false in all cases, so callers can return it directly; parse_config and read_mode
    // also use it for rules beyond a value's type.
    bool fail(int line, const std::string& reason) {
        if (error_) *error_ = where(origin_, line) + reason;
        return false;
    }

  private:
    // Neither reference is owned: the table and the origin string must outlive the reader.
    const TomlTable& table_;
    const std::string& origin_;
    std::string* error_;
};

bool read_mode(TableReader& r, const std::string& text, int line, bool* thumb) {
    if (text == "thumb")
        *thumb = true;
    else if (text == "arm")
        *thumb = false;
    else
        return r.fail(line, "mode must be \"thumb\" or \"arm\"");
    return true;
}

}  // namespace

bool parse_config(const std::string& text, const std::string& origin, GeneratorConfig* out,
                  std::string* error) {
    TomlDocument doc;
    if (!parse_toml(text, origin, &doc, error)) return false;
    GeneratorConfig config;
    {
        TableReader r(doc.root, origin, error);
        if (!r.keys_known({"resume_all_targets", "literal_pointer_seeds", "pointer_table_lo",
                           "pointer_table_hi", "function_limit", "worklist_limit", "elf_data_ranges",
                           "scan_switches"})) {
            return false;
        }
        // The field is 64 bits wide but u32 writes 32, so the value goes through a local seeded
        // with the default; without the key the same number is stored back.
        uint32_t limit = static_cast<uint32_t>(config.function_limit);
        if (!r.flag("resume_all_targets", &config.resume_all_targets) ||
            !r.flag("literal_pointer_seeds", &config.literal_pointer_seeds) ||
            !r.flag("elf_data_ranges", &config.elf_data_ranges) ||
            !r.flag("scan_switches", &config.scan_switches) ||
            !r.u32("pointer_table_lo", &config.pointer_table_lo, false) ||
            !r.u32("pointer_table_hi", &config.pointer_table_hi, false) ||
            !r.u32("function_limit", &limit, false) ||
            !r.u32("worklist_limit", &config.worklist_limit, false)) {
            return false;
        }
        config.function_limit = limit;
    }
    for (const auto& [name, table] : doc.arrays) {
        TableReader r(table, origin, error);
        if (name == "extra_func") {
            ExtraFunc f;
            std::string mode, note;
            // The order of this chain matters: mode must be filled before read_mode interprets it,
            // and f.thumb must be set before the alignment test below.
            if (!r.keys_known(
                    {"addr", "mode", "name", "note", "interior", "dispatch", "returns", "source", "image"}) ||
                !r.u32("addr", &f.addr, true) || !r.str("mode", &mode, true) ||
                !read_mode(r, mode, table.line, &f.thumb) || !r.str("name", &f.name, false) ||
                !r.str("note", &note, false) || !r.flag("interior", &f.interior) ||
                !r.flag("dispatch", &f.dispatch) || !r.flag("returns", &f.returns) ||
                !r.u32("source", &f.source, false) || !r.str("image", &f.image, false)) {
                return false;
            }
            // Thumb code needs an even address, ARM code a multiple of 4: 0x08000102 passes as
            // thumb but fails as arm.
            if (f.addr & (f.thumb ? 1u : 3u)) return r.fail(table.line, "addr is not aligned for its mode");
            config.extra_funcs.push_back(f);
        } else if (name == "jump_table") {
            JumpTableConfig j;
            // The defaults equal the only values accepted below, so leaving out stride and format
            // passes. Neither is stored.
            uint32_t stride = 4;
            std::string format = "abs32", entries = "auto", note;
            if (!r.keys_known({"addr", "count", "stride", "format", "entries_mode", "note"}) ||
                !r.u32("addr", &j.addr, true) || !r.u32("count", &j.count, true) ||
                !r.u32("stride", &stride, false) || !r.str("format", &format, false) ||
                !r.str("entries_mode", &entries, false) || !r.str("note", &note, false)) {
                return false;
            }
            if (stride != 4 || format != "abs32")
                return r.fail(table.line, "only stride = 4 and format = \"abs32\" are known");
            if (j.count == 0 || j.count > 4096) return r.fail(table.line, "count must be 1 to 4096");
            if (entries == "auto")
                j.entries = JumpTableConfig::Entries::Auto;
            else if (entries == "thumb")
                j.entries = JumpTableConfig::Entries::Thumb;
            else if (entries == "arm")
                j.entries = JumpTableConfig::Entries::Arm;
            else
                return r.fail(table.line, "entries_mode must be \"auto\", \"thumb\" or \"arm\"");
            config.jump_tables.push_back(j);
        } else if (name == "code_copy") {
            CodeCopyConfig c;
            if (!r.keys_known({"dest", "source", "length", "name", "private"}) ||
                !r.u32("dest", &c.dest, true) || !r.u32("source", &c.source, true) ||
                !r.u32("length", &c.length, true) || !r.str("name", &c.name, false) ||
                !r.flag("private", &c.private_table)) {
                return false;
            }
            config.code_copies.push_back(c);
        } else if (name == "private_image") {
            PrivateImageConfig p;
            if (!r.keys_known({"id", "base", "source", "size", "sha256"}) || !r.str("id", &p.id, true) ||
                !r.u32("base", &p.base, true) || !r.u32("source", &p.source, true) ||
                !r.u32("size", &p.size, true) || !r.str("sha256", &p.sha256, false)) {
                return false;
            }
            // Elsewhere an empty image string means that no private image was named, so an empty
            // id could not be referred to.
            if (p.id.empty() || p.id == "primary")
                return r.fail(table.line, "a private image needs its own id");
            if (p.size == 0) return r.fail(table.line, "a private image needs a size");
            config.private_images.push_back(p);
        } else if (name == "data_range") {
            DataRangeConfig d;
            if (!r.keys_known({"start", "end", "name", "image"}) || !r.u32("start", &d.start, true) ||
                !r.u32("end", &d.end, true) || !r.str("name", &d.name, false) ||
                !r.str("image", &d.image, false)) {
                return false;
            }
            // Equal bounds are refused too, so a stored range is never empty.
            if (d.end <= d.start) return r.fail(table.line, "end must lie above start");
            config.data_ranges.push_back(d);
        } else if (name == "exclude") {
            uint32_t addr = 0;
            std::string reason;
            if (!r.keys_known({"addr", "reason"}) || !r.u32("addr", &addr, true) ||
                !r.str("reason", &reason, false)) {
                return false;
            }
            config.excludes.emplace_back(addr, reason);
        } else if (name == "allow_collision") {
            uint32_t addr = 0;
            std::string note;
            if (!r.keys_known({"addr", "note"}) || !r.u32("addr", &addr, true) ||
                !r.str("note", &note, false)) {
                return false;
            }
            // Only the address is kept; the note is checked to be a string and then dropped,
            // whereas an exclude keeps its reason.
            config.allowed_collisions.push_back(addr);
        } else if (name == "data_symbol") {
            DataSymbolConfig d;
            if (!r.keys_known({"addr", "size", "name"}) || !r.u32("addr", &d.addr, true) ||
                !r.u32("size", &d.size, false) || !r.str("name", &d.name, true)) {
                return false;
            }
            config.data_symbols.push_back(d);
        } else {
            return r.fail(table.line, "unknown table [[" + name + "]]");
        }
    }
    // Counted once all tables are read. The message carries no line number because no single line
    // is at fault.
    if (config.private_images.size() > 7) {
        if (error) *error = origin + ": at most 7 private images fit the dispatch tables";
        return false;
    }
    *out = std::move(config);
    return true;
}

// The path doubles as the origin, so messages from the parser start with the file name.
bool load_config(const std::string& path, GeneratorConfig* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot read the configuration";
        return false;
    }
    std::stringstream text;
    // For an empty file this insertion sets failbit on text, but str() still returns an empty
    // string, which parses to the default configuration.
    text << in.rdbuf();
    return parse_config(text.str(), path, out, error);
}

}  // namespace corvex::gen
