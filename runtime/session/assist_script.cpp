/*
 * Turns a script string into a list of events by cutting it at each ';' and passing every piece
 * down through nested parsers: pump number, then action, then slot digits. The outer loop carries
 * the previous pump number from event to event to enforce their order. On failure the list still
 * holds the events accepted before the bad one.
 */
#include "runtime/session/assist_script.h"

#include <limits>

namespace corvex {

namespace {

bool parse_decimal(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: at 1844674407370955161 a next digit
        // of 5 still fits the 64-bit maximum, while 6 is refused.
        if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool parse_action(std::string_view text, AssistScriptEvent* event) {
    struct Plain {
        std::string_view name;
        AssistAction kind;
    };
    static constexpr Plain kPlain[] = {{"fast_on", AssistAction::FastOn},
                                       {"fast_off", AssistAction::FastOff},
                                       {"rewind", AssistAction::Rewind}};
    for (const Plain& plain : kPlain) {
        if (text == plain.name) {
            event->kind = plain.kind;
            return true;
        }
    }
    for (const auto& [prefix, kind] : {std::pair{std::string_view("save"), AssistAction::Save},
                                       std::pair{std::string_view("load"), AssistAction::Load}}) {
        if (text.substr(0, prefix.size()) != prefix) continue;
        uint64_t slot = 0;
        // A bare "save" fails here because no digits follow the prefix; "save03" is accepted as
        // slot 3.
        if (!parse_decimal(text.substr(prefix.size()), &slot) || slot < 1 || slot > 10) return false;
        event->kind = kind;
        event->slot = static_cast<uint32_t>(slot);
        return true;
    }
    return false;
}

bool parse_event(std::string_view text, uint64_t previous_pump, AssistScriptEvent* event) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    uint64_t pump = 0;
    if (!parse_decimal(text.substr(0, colon), &pump) || pump < 1 || pump < previous_pump) return false;
    event->pump = pump;
    event->action = std::string(text.substr(colon + 1));
    return parse_action(event->action, event);
}

}  // namespace

bool parse_assist_script(std::string_view script, std::vector<AssistScriptEvent>* events, std::string* bad_event) {
    events->clear();
    uint64_t previous_pump = 0;
    while (!script.empty()) {
        const size_t end = script.find(';');
        const std::string_view text = script.substr(0, end);
        // Without a ';' the rest is consumed whole, since npos + 1 wraps to 0 and the loop would
        // never end. A final ';' leaves nothing behind, but ";;" yields an empty piece that fails
        // for lack of a colon.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        AssistScriptEvent event;
        if (!parse_event(text, previous_pump, &event)) {
            *bad_event = std::string(text);
            return false;
        }
        previous_pump = event.pump;
        events->push_back(std::move(event));
    }
    return true;
}

}  // namespace corvex
