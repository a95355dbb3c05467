/*
 * Turns the miss log and the loader's counters into the end-of-run texts. Both the printed report
 * and the JSON first fetch the counters, then take one Snapshot, and then group its misses into
 * runs of close addresses. The runs hold indices into that same vector, so a run is only
 * meaningful together with the snapshot it came from. The proposal file is written from the same
 * snapshot and runs as the printed summary, which keeps the two in agreement. Text from the game
 * image passes through comment_safe or json_escape before it is written.
 */
#include "runtime/self_heal_report.h"

#include <cctype>
#include <cstdio>

#include "runtime/guest_symbols.h"

namespace corvex {

namespace {

// The largest step in bytes between neighbours of one run, and the number of misses from which a
// run is flagged. Both reports pass the same pair, so their candidate counts follow the same rule.
constexpr uint32_t kMaxGap = 128;
constexpr uint64_t kMinRun = 3;

struct LoaderCounters {
    uint64_t healed_native = 0;
    uint64_t native_calls = 0;
    uint64_t inflight = 0;
    uint64_t failed = 0;
};

// Without a loader, or with one that has no counters callback, the zeros from the member
// initialisers are returned as they are.
LoaderCounters loader_counters() {
    LoaderCounters c;
    const SelfHealLoader* loader = self_heal_loader();
    if (loader != nullptr && loader->counters != nullptr) {
        loader->counters(&c.healed_native, &c.native_calls, &c.inflight, &c.failed);
    }
    return c;
}

// The count is zeroed before the loader is asked, so the caller gets 0 rather than a stale value
// when there is no loader or no query callback. The mode is part of the question: a library for
// the other mode at the same address does not count.
bool library_installed(uint32_t pc, bool thumb, uint64_t* native_calls) {
    *native_calls = 0;
    const SelfHealLoader* loader = self_heal_loader();
    return loader != nullptr && loader->query != nullptr && loader->query(pc, thumb, native_calls);
}

bool loader_was_enabled() {
    const SelfHealLoader* loader = self_heal_loader();
    return loader != nullptr && loader->was_enabled != nullptr && loader->was_enabled();
}

const char* mode_word(bool thumb) {
    return thumb ? "thumb" : "arm";
}

struct Snapshot {
    std::vector<SelfHealMiss> misses;
    uint64_t interpreted = 0;
    ProgramIdentity identity;
};

// Copies everything up front so that the report code works on fixed data while the guest runs on.
// The three reads are separate, each complete in itself; a miss may be recorded between them.
Snapshot take_snapshot() {
    Snapshot s;
    s.interpreted = self_heal_interpreted_insns();
    s.identity = self_heal_program_identity();
    // Walking the map yields ascending addresses, which self_heal_cluster_misses expects. The
    // count becomes `bridged`, although it includes misses that a loaded library served, since it
    // is raised before the loader is asked.
    for (const auto& [pc, rec] : self_heal_miss_log()) s.misses.push_back({pc, rec.thumb, rec.count});
    return s;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte there does not start
// one (overlong forms, surrogates and code points above U+10FFFF are refused).
size_t utf8_sequence(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // Bytes 0x80-0xBF can only continue a sequence, 0xC0 and 0xC1 could only begin overlong
    // two-byte forms, and anything above 0xF4 would exceed U+10FFFF. Those all fall through to the
    // 0 below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop reads ahead. A sequence cut off by the end of the text counts as
    // invalid.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 80 94 the lead gives 0x2, the second byte
        // makes it 0x80 and the third 0x2014, so the result is a valid length of 3.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to 0xD800, a surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// The text with control bytes and bytes outside valid UTF-8 replaced by '?', for comment lines.
std::string comment_safe(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text, i);
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // A line break in a title would end the TOML comment and let the rest be parsed as
        // configuration, so control bytes go as well. Only one byte is skipped after a bad one, so
        // a valid sequence right behind it is kept.
        if (n == 0 || (n == 1 && (b < 0x20 || b == 0x7F))) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

// Only an empty text becomes "(unknown)"; one made of control bytes shows as question marks.
std::string or_unknown(const std::string& text) {
    return text.empty() ? "(unknown)" : comment_safe(text);
}

// The result becomes part of a file name, so separators and dots must not survive: "AB/C-1" gives
// "ABC1".
std::string code_text(const std::string& game_code) {
    std::string out;
    for (char c : game_code) {
        // The cast is required, because isalnum has undefined behaviour for a negative char value.
        if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    }
    return out.empty() ? "unknown" : out;
}

// Formats twice: the first pass only measures, the second writes. Arguments go straight to
// snprintf, so they must match the format and strings must be passed as C strings.
std::string format(const char* fmt, auto... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    // The extra 1 is for the terminator, which lands on the string's own terminating null.
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}

// Every line outside the [[extra_func]] tables starts with '#', so the output stays valid TOML.
// `runs` must have been built from s.misses.
void write_proposal(FILE* f, const Snapshot& s, const std::vector<SelfHealCluster>& runs) {
    static constexpr const char* kHeader[] = {
        "# recomp_master_misses.toml.frag \xE2\x80\x94 AUTO-GENERATED proposal.",
        "# These guest PCs were reached by runtime_dispatch with no generated",
        "# function and were bridged through the interpreter this session.",
        "# A HUMAN reviews these and merges the genuine ones into the binary's",
        "# config; this file is NEVER auto-merged (\"Never",
        "# auto-write game.toml\").",
        "#",
        "# Proposal shapes:",
        "#   [[extra_func]]  \xE2\x80\x94 a standalone missed function entry.",
        "#   [[jump_table]]  \xE2\x80\x94 flagged in a comment when a tight run of",
        "#       consecutive same-mode misses looks like a computed-jump",
        "#       switch's case targets. Sizing the table covers the whole",
        "#       switch in ONE entry; prefer it over the per-case [[extra_func]].",
        "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the",
        "# game's game.toml.",
    };
    for (const char* line : kHeader) std::fprintf(f, "%s\n", line);
    std::fprintf(f, "#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n", or_unknown(s.identity.title).c_str(),
                 or_unknown(s.identity.code).c_str(), or_unknown(s.identity.sha1).c_str());
    for (const SelfHealCluster& run : runs) {
        const SelfHealMiss& first = s.misses[run.first];
        // Relies on a run holding at least one miss, which self_heal_cluster_misses ensures.
        const SelfHealMiss& last = s.misses[run.end - 1];
        const size_t length = run.end - run.first;
        // The banner is advice only. The per-address tables of the run still follow, so the person
        // merging can choose either form.
        if (run.jump_table_candidate) {
            std::fprintf(
                f,
                "# \xE2\x94\x80\xE2\x94\x80 JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, "
                "0x%08X] "
                "\xE2\x94\x80\xE2\x94\x80\n# Likely the case targets of a computed-jump switch the finder\n# "
                "could "
                "not size. PREFER one sized [[jump_table]] over the %zu\n# [[extra_func]] below: find the "
                "abs32 "
                "table base (the\n# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n# add "
                "`[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" "
                "entries_mode=\"auto\"`.\n",
                length, mode_word(first.thumb), first.pc, last.pc, length);
        }
        for (uint64_t i = run.first; i < run.end; ++i) {
            const SelfHealMiss& m = s.misses[i];
            std::fprintf(
                f,
                "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from self-heal miss-log; "
                "bridged x%llu%s\"\n\n",
                m.pc, mode_word(m.thumb), static_cast<unsigned long long>(m.bridged),
                run.jump_table_candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])"
                                         : "");
        }
    }
}

}  // namespace

std::string json_escape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text, i);
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (n == 0 || (n == 1 && b < 0x20)) {
            out += format("\\u%04X", static_cast<unsigned>(b));
            ++i;
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// With max_gap 128 and min_run 3, misses of one mode at 0x100, 0x180, 0x200 and 0x300 give two
// runs: [0, 3), flagged, and [3, 4), not flagged, because the last step is 256.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses,
                                                      uint32_t max_gap, uint64_t min_run) {
    std::vector<SelfHealCluster> runs;
    uint64_t i = 0;
    while (i < misses.size()) {
        uint64_t end = i + 1;
        // The step is measured from the previous miss, so a run may span far more than max_gap in
        // total. The test for a descending address must precede the subtraction, which would wrap
        // around in unsigned arithmetic.
        while (end < misses.size() && misses[end].thumb == misses[i].thumb &&
               misses[end].pc >= misses[end - 1].pc && misses[end].pc - misses[end - 1].pc <= max_gap) {
            ++end;
        }
        runs.push_back({i, end, end - i >= min_run});
        i = end;
    }
    return runs;
}

// The loader's counters are fetched before the snapshot, and the early return below leaves any
// proposal file from a former run untouched.
void self_heal_write_report(const char* proposal_path) {
    const LoaderCounters c = loader_counters();
    const Snapshot s = take_snapshot();
    // Guest code that was interpreted (the forced interpreter, a bridged miss) is never "fully static".
    if (c.healed_native == 0 && s.misses.empty() && s.interpreted == 0) {
        std::printf(
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
        std::fflush(stdout);
        return;
    }
    // dispatch_misses counts distinct addresses, not events: one address missed 50 times gives 1
    // here and x50 in its own line below.
    std::printf(
        "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu "
        "native_calls=%llu "
        "inflight=%llu failed=%llu\n",
        s.misses.size(), static_cast<unsigned long long>(s.interpreted),
        static_cast<unsigned long long>(c.healed_native), static_cast<unsigned long long>(c.native_calls),
        static_cast<unsigned long long>(c.inflight), static_cast<unsigned long long>(c.failed));
    const std::vector<SelfHealCluster> runs = self_heal_cluster_misses(s.misses, kMaxGap, kMinRun);
    size_t candidates = 0;
    for (const SelfHealCluster& run : runs) candidates += run.jump_table_candidate ? 1 : 0;
    if (!s.misses.empty()) {
        std::printf(
            "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / "
            "[[jump_table]] "
            "proposals \xE2\x80\x94 human-review + merge, never auto-merged)\n",
            s.misses.size(), proposal_path != nullptr ? proposal_path : "(none)");
        if (candidates > 0) {
            std::printf(
                "  %zu jump-table candidate region(s) flagged \xE2\x80\x94 prefer a sized [[jump_table]] "
                "over the "
                "per-PC [[extra_func]] runs.\n",
                candidates);
        }
    }
    for (const SelfHealMiss& m : s.misses) {
        uint64_t calls = 0;
        // Asked with the mode of the latest miss. The call count is not printed here; the JSON
        // carries it.
        const bool healed = library_installed(m.pc, m.thumb, &calls);
        uint32_t offset = 0;
        const char* near = gba_symbol_lookup(m.pc, &offset);
        std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", m.pc, mode_word(m.thumb),
                    static_cast<unsigned long long>(m.bridged), healed ? " [HEALED->native]" : "",
                    near != nullptr ? " near " : "", near != nullptr ? near : "");
    }
    // Flushed before the file is opened, so the summary is already out when a failure message
    // follows on standard error.
    std::fflush(stdout);
    // A run can be NOT_STATIC with no misses at all, through the forced interpreter; there is
    // nothing to propose then.
    if (s.misses.empty() || proposal_path == nullptr) return;
    FILE* f = std::fopen(proposal_path, "w");
    if (f == nullptr) {
        std::fprintf(stderr, "self_heal: could not open %s for the miss proposal\n", proposal_path);
        return;
    }
    write_proposal(f, s, runs);
    std::fclose(f);
}

std::string self_heal_misses_json() {
    const LoaderCounters c = loader_counters();
    const Snapshot s = take_snapshot();
    const std::vector<SelfHealCluster> runs = self_heal_cluster_misses(s.misses, kMaxGap, kMinRun);
    // Spreads the per-run flag over the individual misses, so the loop that writes them can look
    // it up by index.
    std::vector<bool> in_candidate(s.misses.size(), false);
    size_t candidates = 0;
    for (const SelfHealCluster& run : runs) {
        if (!run.jump_table_candidate) continue;
        ++candidates;
        for (uint64_t i = run.first; i < run.end; ++i) in_candidate[i] = true;
    }
    // The same condition as in self_heal_write_report, turned around. Change both together, or the
    // printed line and the JSON will disagree.
    const bool not_static = !s.misses.empty() || c.healed_native > 0 || s.interpreted > 0;
    std::string out = "{\"ok\":true,\"program\":\"" + json_escape(s.identity.title) + "\",\"code\":\"" +
                      json_escape(s.identity.code) + "\",\"sha1\":\"" + json_escape(s.identity.sha1) + "\"";
    out += format(
        ",\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,\"interpreted_insns\":%llu,\"healed_"
        "native\":%llu,"
        "\"native_calls\":%llu,\"inflight\":%llu,\"failed\":%llu,\"jump_table_candidate_regions\":%zu,"
        "\"misses\":[",
        not_static ? "NOT_STATIC" : "FULLY_STATIC", loader_was_enabled() ? "true" : "false", s.misses.size(),
        static_cast<unsigned long long>(s.interpreted), static_cast<unsigned long long>(c.healed_native),
        static_cast<unsigned long long>(c.native_calls), static_cast<unsigned long long>(c.inflight),
        static_cast<unsigned long long>(c.failed), candidates);
    for (size_t i = 0; i < s.misses.size(); ++i) {
        const SelfHealMiss& m = s.misses[i];
        uint64_t calls = 0;
        const bool healed = library_installed(m.pc, m.thumb, &calls);
        out += format(
            "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,\"native_calls\":%llu,"
            "\"jump_table_candidate\":%s}",
            i == 0 ? "" : ",", m.pc, mode_word(m.thumb), static_cast<unsigned long long>(m.bridged),
            healed ? "true" : "false", static_cast<unsigned long long>(calls),
            in_candidate[i] ? "true" : "false");
    }
    out += "]}";
    return out;
}

// The file is opened before the JSON is built, so a bad path costs no snapshot, and an existing
// file is emptied at that point.
bool self_heal_write_coverage_json(const char* path) {
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        std::fprintf(stderr, "self_heal: could not open %s for the coverage summary\n", path);
        return false;
    }
    const std::string text = self_heal_misses_json();
    std::fputs(text.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
    return true;
}

std::string self_heal_default_proposal_path(const std::string& game_code) {
    return "recomp_master_misses_" + code_text(game_code) + ".toml.frag";
}

std::string self_heal_default_coverage_path(const std::string& game_code) {
    return "recomp_coverage_" + code_text(game_code) + ".json";
}

}  // namespace corvex
