// The mod state registry: registration rules, the MODS payload, and every refusal with its message.

#include "debug/mod_state.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using corvex::debug::ModStateProvider;
using corvex::debug::ModStateRegistry;
using corvex::debug::SnapshotReader;
using corvex::debug::SnapshotWriter;

// A provider whose payload, reading behaviour and verdict a test sets.
constexpr uint8_t kDefaultPayload[] = {1, 2, 3};

// The registry gets static callbacks plus `this` as the self pointer, so a Fake has to stay alive
// at the same address while a registry may still call it. In return a test can change the fields
// after registering and the next callback sees the new values. The defaults describe a
// well-behaved provider that reads exactly what it is handed and accepts.
struct Fake {
    std::vector<uint8_t> payload{std::begin(kDefaultPayload), std::end(kDefaultPayload)};
    int read_delta = 0;  // bytes read beyond (or, negative, short of) the payload it is handed
    bool accept = true;
    const char* reason = nullptr;
    // Filled by apply and not by check, so it shows what a restore delivered and stays untouched
    // by a preflight.
    std::vector<uint8_t> restored;

    static bool save(void* self, SnapshotWriter& w, std::string*) {
        const Fake& f = *static_cast<Fake*>(self);
        w.bytes(f.payload.data(), f.payload.size());
        return true;
    }
    // Shared by check and apply, so both misread in the same way. The reader handed to a provider
    // ends where its own payload ends, even when another entry follows. With 3 bytes, a read_delta
    // of -1 reads 2 and leaves one, and a read_delta of 1 asks for a fourth byte that is not
    // there.
    static void consume(const Fake& f, SnapshotReader& r, std::vector<uint8_t>* into) {
        // The sum is signed because read_delta may be negative: an empty payload with -1 gives -1
        // and the loop does not run, where an unsigned sum would wrap to a huge count.
        const long count = static_cast<long>(r.remaining()) + f.read_delta;
        for (long i = 0; i < count; ++i) {
            const uint8_t b = r.u8();
            if (into != nullptr) into->push_back(b);
        }
    }
    static bool check(void* self, SnapshotReader& r, std::string* error) {
        const Fake& f = *static_cast<Fake*>(self);
        consume(f, r, nullptr);
        // Without a reason the error string is left alone, which lets the registry's general
        // message through; a given reason has to surface word for word.
        if (!f.accept && f.reason != nullptr && error != nullptr) *error = f.reason;
        return f.accept;
    }
    static void apply(void* self, SnapshotReader& r) {
        Fake& f = *static_cast<Fake*>(self);
        f.restored.clear();
        consume(f, r, &f.restored);
    }
    ModStateProvider provider(const char* id, uint32_t schema = 1) {
        return ModStateProvider{id, schema, this, save, check, apply};
    }
};

// Serializing also closes registration, even through this const reference, so a test registers its
// providers before calling this.
std::vector<uint8_t> saved_catalog(const ModStateRegistry& registry) {
    SnapshotWriter w;
    std::string error;
    EXPECT_TRUE(registry.serialize(w, &error)) << error;
    return w.buffer;
}

// Folds verdict and message into one string so that a table needs a single expected value per row.
// Like saving, this closes registration on the registry it is given.
std::string preflight_message(const ModStateRegistry& registry, const std::vector<uint8_t>& bytes) {
    SnapshotReader r(bytes);
    std::string error;
    if (registry.preflight(r, &error)) return "accepted";
    return error;
}

TEST(mod_state, provider_ids) {
    struct Row {
        std::string id;
        bool valid;
    };
    // An id has 1 to 64 characters out of lowercase letters, digits, '.', '-' and '_', and starts
    // with a letter or digit. The rows sit on both sides of each limit: 64 characters pass and 65
    // do not, "a.b-c_d" passes while "-a", ".a" and "_a" do not.
    const Row rows[] = {
        {"a", true},           {"0", true},          {"a.b-c_d", true},     {std::string(64, 'z'), true},
        {"", false},           {std::string(65, 'z'), false},             {"A", false},
        {"aB", false},         {"-a", false},        {".a", false},         {"_a", false},
        {"a/b", false},        {"a b", false},       {"a\xc3\xa9", false},
    };
    for (const Row& row : rows) {
        // A fresh registry per row keeps one row from being refused as a duplicate of another.
        ModStateRegistry registry;
        Fake fake;
        std::string error;
        EXPECT_EQ(registry.register_provider(fake.provider(row.id.c_str()), &error), row.valid) << row.id;
        if (!row.valid) {
            EXPECT_EQ(error, "mod state: invalid provider registration") << row.id;
        }
    }
    ModStateRegistry registry;
    Fake fake;
    std::string error;
    EXPECT_FALSE(registry.register_provider(fake.provider(nullptr), &error));
    // A provider that lacks a callback is refused with the same message as one with a bad id.
    ModStateProvider no_restore = fake.provider("a");
    no_restore.restore = nullptr;
    EXPECT_FALSE(registry.register_provider(no_restore, &error));
    EXPECT_EQ(error, "mod state: invalid provider registration");
    // Succeeds after two refused attempts, one of them with this very id: a refused registration
    // leaves nothing behind.
    ASSERT_TRUE(registry.register_provider(fake.provider("a"), &error));
    // The schema differs, yet this is still a duplicate, because the id alone identifies a
    // provider.
    EXPECT_FALSE(registry.register_provider(fake.provider("a", 2), &error));
    EXPECT_EQ(error, "mod state: duplicate provider id");
    EXPECT_EQ(registry.providers().size(), 1u);
}

TEST(mod_state, limit_and_closing) {
    ModStateRegistry registry;
    Fake fake;
    std::vector<std::string> ids;
    // Ids mod0 to mod32: the first 32 fill the registry and the last is one too many. They can
    // share one Fake, since uniqueness goes by id and not by self pointer.
    for (int i = 0; i < 33; ++i) ids.push_back("mod" + std::to_string(i));
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(registry.register_provider(fake.provider(ids[i].c_str())));
    std::string error;
    EXPECT_FALSE(registry.register_provider(fake.provider(ids[32].c_str()), &error));
    EXPECT_EQ(error, "mod state: provider limit reached");
    EXPECT_EQ(registry.providers().size(), 32u);
    ids.assign(ids.size(), "overwritten");  // the registry keeps its own copies
    EXPECT_EQ(registry.providers()[31].id, "mod31");

    // The first snapshot closes registration for good.
    ModStateRegistry saved;
    ASSERT_TRUE(saved.register_provider(fake.provider("a")));
    saved_catalog(saved);
    EXPECT_FALSE(saved.register_provider(fake.provider("b"), &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");

    // So does a preflight, even a failed one.
    ModStateRegistry checked;
    // Two bytes cannot hold the 32-bit format and 32-bit count that open the section.
    EXPECT_EQ(preflight_message(checked, {9, 9}), "mod state: catalog format or provider count mismatch");
    EXPECT_FALSE(checked.register_provider(fake.provider("a"), &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");
}

TEST(mod_state, payload_layout_and_round_trip) {
    ModStateRegistry registry;
    Fake first, second;
    // An empty payload still gets a full entry, with a length of 0.
    second.payload = {};
    ASSERT_TRUE(registry.register_provider(first.provider("first", 7)));
    ASSERT_TRUE(registry.register_provider(second.provider("b", 0xABCD)));
    const std::vector<uint8_t> bytes = saved_catalog(registry);
    // Numbers are little-endian: schema 0xABCD is stored as CD AB 00 00. After the format (1) and
    // the provider count (2), each entry holds a 16-bit id length, the id without a terminator, a
    // 32-bit schema, a 32-bit payload length and the payload. That makes 8 + (2+5+4+4+3) +
    // (2+1+4+4+0) = 37 bytes.
    const std::vector<uint8_t> expected = {1,   0,   0,   0,   2,   0,    0,    0,    5, 0, 'f', 'i', 'r', 's', 't',
                                           7,   0,   0,   0,   3,   0,    0,    0,    1, 2, 3,   1,   0,   'b', 0xCD,
                                           0xAB, 0,  0,   0,   0,   0,    0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(preflight_message(registry, bytes), "accepted");
    SnapshotReader r(bytes);
    std::string error;
    ASSERT_TRUE(registry.restore(r, &error)) << error;
    EXPECT_EQ(first.restored, (std::vector<uint8_t>{1, 2, 3}));
    // Restore has to consume the whole section, not just the bytes its providers asked for.
    EXPECT_TRUE(r.at_end());
}

TEST(mod_state, catalog_refusals) {
    Fake a, b;
    ModStateRegistry saved_with_two;
    ASSERT_TRUE(saved_with_two.register_provider(a.provider("a")));
    ASSERT_TRUE(saved_with_two.register_provider(b.provider("b")));
    // 36 bytes: 8 for format and count, then 14 per entry (2+1+4+4+3). The edits below rely on
    // these offsets.
    const std::vector<uint8_t> two = saved_catalog(saved_with_two);
    // The same two providers in another order are refused, because entries are compared by
    // position and not looked up by id.
    ModStateRegistry reversed;
    ASSERT_TRUE(reversed.register_provider(b.provider("b")));
    ASSERT_TRUE(reversed.register_provider(a.provider("a")));
    ModStateRegistry other_schema;
    ASSERT_TRUE(other_schema.register_provider(a.provider("a", 2)));
    ASSERT_TRUE(other_schema.register_provider(b.provider("b")));
    ModStateRegistry one;
    ASSERT_TRUE(one.register_provider(a.provider("a")));
    ModStateRegistry none;

    std::vector<uint8_t> trailing = two;
    trailing.push_back(0);
    std::vector<uint8_t> long_id = two;
    // Offset 8 is the low byte of the first id length. The expected message is the one for an
    // invalid id, not the catalog mismatch, so the length has to be checked before the id is
    // compared.
    long_id[8] = 65;
    std::vector<uint8_t> cut = two;
    // The last entry still states three payload bytes while two are left.
    cut.resize(two.size() - 1);
    std::vector<uint8_t> format_two = two;
    format_two[0] = 2;

    struct Row {
        const char* name;
        const ModStateRegistry& registry;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Row rows[] = {
        {"same catalog", saved_with_two, two, "accepted"},
        {"fewer providers registered", one, two, "mod state: catalog format or provider count mismatch"},
        {"no providers registered", none, two, "mod state: catalog format or provider count mismatch"},
        {"format 2", saved_with_two, format_two, "mod state: catalog format or provider count mismatch"},
        {"other order", reversed, two, "mod state: provider catalog/schema mismatch"},
        {"other schema", other_schema, two, "mod state: provider catalog/schema mismatch"},
        {"id length 65", saved_with_two, long_id, "mod state: invalid provider id in snapshot"},
        {"last payload cut", saved_with_two, cut, "mod state: invalid provider payload length"},
        {"trailing byte", saved_with_two, trailing, "mod state: trailing data in MODS section"},
        {"empty catalog, no providers", none, {1, 0, 0, 0, 0, 0, 0, 0}, "accepted"},
    };
    for (const Row& row : rows) EXPECT_EQ(preflight_message(row.registry, row.bytes), row.message) << row.name;
}

TEST(mod_state, payload_size_limit) {
    ModStateRegistry registry;
    Fake big;
    big.payload.assign(corvex::debug::kModStateMaxPayloadBytes, 0x5A);
    ASSERT_TRUE(registry.register_provider(big.provider("big")));
    std::vector<uint8_t> bytes = saved_catalog(registry);
    EXPECT_EQ(preflight_message(registry, bytes), "accepted");

    // A length of one byte more is refused when reading, whatever follows it.
    bytes[17] = 0x01;  // payload length (after format, count, id length, "big", schema): 0x00400001
    // With this byte the buffer really holds as many payload bytes as the length states, so the
    // refusal comes from the limit and not from data running out.
    bytes.push_back(0);
    EXPECT_EQ(preflight_message(registry, bytes), "mod state: invalid provider payload length");

    // The registered provider sees the longer payload through its self pointer, so the limit is
    // enforced when writing as well as when reading.
    big.payload.push_back(0);
    SnapshotWriter w;
    std::string error;
    EXPECT_FALSE(registry.serialize(w, &error));
    EXPECT_EQ(error, "mod state: provider payload too large");
}

TEST(mod_state, provider_must_read_its_payload_exactly) {
    struct Row {
        const char* name;
        int read_delta;
        bool accept;
        const char* reason;
        const char* message;
    };
    // In the first two rows check itself returns true; the registry still has to refuse, because
    // the provider did not stop exactly at the end of its payload.
    const Row rows[] = {
        {"one byte short", -1, true, nullptr, "mod state: provider payload rejected"},
        {"one byte over", 1, true, nullptr, "mod state: provider payload rejected"},
        {"refused without a reason", 0, false, nullptr, "mod state: provider payload rejected"},
        {"refused with its own reason", 0, false, "mod state: fake says no", "mod state: fake says no"},
    };
    for (const Row& row : rows) {
        ModStateRegistry registry;
        Fake fake;
        ASSERT_TRUE(registry.register_provider(fake.provider("fake")));
        // Saved while the fake still behaves. The misbehaviour is switched on afterwards, so the
        // section is well formed and a refusal can only stem from the provider.
        const std::vector<uint8_t> bytes = saved_catalog(registry);
        fake.read_delta = row.read_delta;
        fake.accept = row.accept;
        fake.reason = row.reason;
        EXPECT_EQ(preflight_message(registry, bytes), row.message) << row.name;
    }
}

// Preflight accepted the bytes, so a provider that then reads them differently is a broken invariant.
void restore_with_read_delta(int read_delta) {
    ModStateRegistry registry;
    Fake fake;
    registry.register_provider(fake.provider("fake"));
    const std::vector<uint8_t> bytes = saved_catalog(registry);
    SnapshotReader check(bytes);
    // Returning quietly makes the death test fail, since it expects the process to die; a refused
    // preflight therefore cannot pass for the abort under test.
    if (!registry.preflight(check)) return;
    fake.read_delta = read_delta;
    SnapshotReader apply(bytes);
    registry.restore(apply);
}

TEST(mod_state, restore_refused_after_preflight_aborts) {
    // The statement runs in a child process and the text is matched against its stderr, so the
    // abort does not end the test run.
    EXPECT_DEATH(restore_with_read_delta(-1), "mod state: provider payload rejected");
    EXPECT_DEATH(restore_with_read_delta(1), "mod state: provider payload rejected");
}

TEST(mod_state, process_wide_registry) {
    Fake fake;
    ModStateRegistry& global = corvex::debug::global_mod_state_registry();
    EXPECT_EQ(&global, &corvex::debug::global_mod_state_registry());
    // Other code in the process may have registered already, so the test checks growth by one and
    // not a total. It needs a global registry that has not yet been saved or preflighted, as
    // either would have closed registration.
    const size_t before = global.providers().size();
    ASSERT_TRUE(corvex::debug::register_mod_state_provider(fake.provider("global.fake")));
    EXPECT_EQ(global.providers().size(), before + 1);
}

}  // namespace
