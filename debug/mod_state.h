#pragma once
// Mods keep their own state in save states through this registry. A mod registers a provider (a
// named, versioned set of callbacks); when a state is written the registry asks each provider for its
// bytes and writes them as the container's MODS section, and when one is loaded it hands the bytes
// back, first to check (preflight) and, once the whole load has been checked and the console state
// replaced, to apply (restore).
//
// MODS payload (little-endian): format u32 (1), provider count u32, then per provider in registration
// order: id length u16 (1..64), id bytes, schema version u32, payload length u32 (at most 4 MiB),
// payload. Nothing may follow the last provider.
//
// Registration is open until the first `serialize` or `preflight` and closed for the rest of the
// process after it, so the provider set never changes while states are written or read. Nothing in
// this program registers a provider. No lock: registration, saving and loading run one at a time on
// the thread that owns the guest. Every failure reason starts with "mod state: ".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/snapshot.h"

namespace corvex::debug {

inline constexpr size_t kModStateMaxProviders = 32;
inline constexpr size_t kModStateMaxIdLength = 64;
inline constexpr uint32_t kModStateMaxPayloadBytes = 4u * 1024 * 1024;
inline constexpr uint32_t kModStateCatalogFormat = 1;

struct ModStateProvider {
    // 1 to 64 characters: the first 'a'-'z' or '0'-'9', the others also '.', '-' or '_'. Upper case
    // is refused, not folded. The registry copies the text; the caller's buffer need not outlive the
    // call.
    const char* id = nullptr;
    // Must match exactly when a state is loaded.
    uint32_t schema_version = 0;
    // Handed back unchanged as the first argument of every callback.
    void* user_data = nullptr;
    // Appends the payload to an empty writer; false fails the save (the callback may set `error`).
    bool (*serialize)(void* user_data, SnapshotWriter& out, std::string* error) = nullptr;
    // Checks a payload without changing anything. Accepted only when it returns true, the reader is
    // still ok and it has been read to its exact end.
    bool (*preflight)(void* user_data, SnapshotReader& in, std::string* error) = nullptr;
    // Applies a payload that preflight accepted; must read it to its exact end.
    void (*restore)(void* user_data, SnapshotReader& in) = nullptr;
};

class ModStateRegistry {
  public:
    struct Entry {
        ModStateProvider provider;
        std::string id;  // the registry's own copy, used from registration on (not provider.id)
    };

    ModStateRegistry() = default;
    ModStateRegistry(const ModStateRegistry&) = delete;
    ModStateRegistry& operator=(const ModStateRegistry&) = delete;

    // Checks, in order: closed, 32 providers already, a bad id or a missing callback, a duplicate id.
    // Each failure returns false and changes nothing.
    bool register_provider(const ModStateProvider& provider, std::string* error = nullptr);

    // Closes registration and appends the MODS payload to `out`. On failure `out` may hold part of it.
    bool serialize(SnapshotWriter& out, std::string* error = nullptr) const;
    // Closes registration and checks a MODS payload (a reader over exactly the section) without
    // applying it.
    bool preflight(SnapshotReader& in, std::string* error = nullptr) const;
    // Applies a payload that preflight accepted. A provider that then refuses it is a broken
    // invariant: the process is aborted.
    bool restore(SnapshotReader& in, std::string* error = nullptr) const;

    bool active() const { return !providers_.empty(); }
    bool closed() const { return closed_; }
    const std::vector<Entry>& providers() const { return providers_; }

  private:
    friend bool parse_catalog(const ModStateRegistry&, SnapshotReader&, bool, bool, std::string*);

    std::vector<Entry> providers_;
    mutable bool closed_ = false;
};

// The reader shared by preflight (`validate_only`) and restore (`apply`). Leaves `in` just past the
// bytes it read.
bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& in, bool validate_only, bool apply,
                   std::string* error);

// The process-wide registry (built on first use, thread-safely).
ModStateRegistry& global_mod_state_registry();

// register_provider on the process-wide registry.
bool register_mod_state_provider(const ModStateProvider& provider, std::string* error = nullptr);

}  // namespace corvex::debug
