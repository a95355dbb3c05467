/*
 * Keeps an ordered list of provider callbacks and turns it into one length-prefixed catalog and
 * back. Registration fills the list until the first save or check sets `closed_`; `serialize` then
 * walks it in order, while `preflight` and `restore` both go through `parse_catalog`, which walks
 * the same list against the incoming bytes. Records are matched by position, so a catalog is
 * accepted only when the same ids and schema versions were registered in the same order.
 */
#include "debug/mod_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvex::debug {

namespace {

void set_error(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

bool id_char_allowed(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return !first && (c == '.' || c == '-' || c == '_');
}

// "a.b" passes, while ".ab" fails at index 0 because punctuation is allowed only after the first
// character.
bool valid_id(const char* id) {
    if (id == nullptr) return false;
    const size_t length = std::strlen(id);
    if (length == 0 || length > kModStateMaxIdLength) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!id_char_allowed(id[i], i == 0)) return false;
    }
    return true;
}

[[noreturn]] void abort_on_rejected_restore(const std::string& id, const std::string& reason) {
    std::fprintf(stderr, "%s (provider \"%s\" refused a payload its preflight accepted)\n", reason.c_str(),
                 id.c_str());
    // std::abort does not promise to flush open streams, so the reason is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

bool ModStateRegistry::register_provider(const ModStateProvider& provider, std::string* error) {
    if (closed_) {
        set_error(error, "mod state: registration is closed after first snapshot");
        return false;
    }
    if (providers_.size() >= kModStateMaxProviders) {
        set_error(error, "mod state: provider limit reached");
        return false;
    }
    // `valid_id` also rejects a null id, which has to happen before the loop below compares it
    // with a std::string.
    if (!valid_id(provider.id) || provider.serialize == nullptr || provider.preflight == nullptr ||
        provider.restore == nullptr) {
        set_error(error, "mod state: invalid provider registration");
        return false;
    }
    for (const Entry& entry : providers_) {
        if (entry.id == provider.id) {
            set_error(error, "mod state: duplicate provider id");
            return false;
        }
    }
    // This may reallocate the vector, so a reference taken from `providers()` does not survive a
    // later registration.
    providers_.push_back(Entry{provider, provider.id});
    return true;
}

bool ModStateRegistry::serialize(SnapshotWriter& out, std::string* error) const {
    // Set before any callback runs, so registration stays closed even when this save fails. The
    // field is mutable because saving is const.
    closed_ = true;
    out.u32(kModStateCatalogFormat);
    out.u32(static_cast<uint32_t>(providers_.size()));
    for (const Entry& entry : providers_) {
        // Each provider writes into its own buffer because the length field precedes the payload
        // in the catalog. A provider that fails therefore adds nothing of its own to `out`.
        SnapshotWriter payload;
        if (!entry.provider.serialize(entry.provider.user_data, payload, error)) return false;
        if (payload.buffer.size() > kModStateMaxPayloadBytes) {
            set_error(error, "mod state: provider payload too large");
            return false;
        }
        // Registration limits ids to 64 characters, so the cast to 16 bits loses nothing. An id of
        // 3 characters with a 10-byte payload takes 2 + 3 + 4 + 4 + 10 = 23 bytes.
        out.u16(static_cast<uint16_t>(entry.id.size()));
        out.bytes(entry.id.data(), entry.id.size());
        out.u32(entry.provider.schema_version);
        out.u32(static_cast<uint32_t>(payload.buffer.size()));
        out.bytes(payload.buffer.data(), payload.buffer.size());
    }
    return true;
}

bool ModStateRegistry::preflight(SnapshotReader& in, std::string* error) const {
    closed_ = true;
    return parse_catalog(*this, in, true, false, error);
}

// Needs a reader placed at the start of the section again, since `preflight` has read its own to
// the end.
bool ModStateRegistry::restore(SnapshotReader& in, std::string* error) const {
    return parse_catalog(*this, in, false, true, error);
}

bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& in, bool validate_only, bool apply,
                   std::string* error) {
    const std::vector<ModStateRegistry::Entry>& entries = registry.providers_;
    const uint32_t format = in.u32();
    // The count is read only under a known format. With no providers registered, a valid catalog
    // is just these two words, 8 bytes.
    const uint32_t count = format == kModStateCatalogFormat ? in.u32() : 0;
    if (format != kModStateCatalogFormat || count != entries.size() || !in.ok) {
        set_error(error, "mod state: catalog format or provider count mismatch");
        return false;
    }
    std::vector<uint8_t> payload;
    for (const ModStateRegistry::Entry& entry : entries) {
        const uint16_t id_length = in.u16();
        // Both lengths in a record are checked against their limit and the bytes left before
        // anything is allocated, so a damaged length cannot ask for a huge buffer.
        if (!in.ok || id_length > kModStateMaxIdLength || in.remaining() < id_length) {
            set_error(error, "mod state: invalid provider id in snapshot");
            return false;
        }
        std::string id(id_length, '\0');
        in.bytes(id.data(), id_length);
        const uint32_t schema = in.u32();
        const uint32_t length = in.u32();
        if (!in.ok || length > kModStateMaxPayloadBytes || in.remaining() < length) {
            set_error(error, "mod state: invalid provider payload length");
            return false;
        }
        if (id != entry.id || schema != entry.provider.schema_version) {
            set_error(error, "mod state: provider catalog/schema mismatch");
            return false;
        }
        // The provider reads a private copy, so it can never reach past its own payload.
        payload.resize(length);
        in.bytes(payload.data(), length);
        SnapshotReader reader(payload.data(), payload.size());
        bool accepted = true;
        if (validate_only) {
            accepted = entry.provider.preflight(entry.provider.user_data, reader, error);
        } else if (apply) {
            entry.provider.restore(entry.provider.user_data, reader);
        }
        // `restore` returns nothing, so its result is judged by the reader alone: reading 8 bytes
        // of a 12-byte payload counts as a refusal.
        accepted = accepted && reader.ok && reader.at_end();
        if (!accepted) {
            if (error != nullptr && error->empty()) *error = "mod state: provider payload rejected";
            // Providers earlier in the list have already applied their payloads, so returning
            // false here would leave the mods in a mix of old and new state.
            if (apply) {
                abort_on_rejected_restore(entry.id, error != nullptr && !error->empty()
                                                        ? *error
                                                        : std::string("mod state: provider payload rejected"));
            }
            return false;
        }
    }
    // During a restore this test comes after the payloads have been applied; the earlier preflight
    // is what finds trailing data in time.
    if (!in.ok || !in.at_end()) {
        set_error(error, "mod state: trailing data in MODS section");
        return false;
    }
    return true;
}

ModStateRegistry& global_mod_state_registry() {
    static ModStateRegistry registry;
    return registry;
}

bool register_mod_state_provider(const ModStateProvider& provider, std::string* error) {
    return global_mod_state_registry().register_provider(provider, error);
}

}  // namespace corvex::debug
