/*
 * Tests the menu model without a renderer: grouping into sections, adjusting values, running
 * actions, editing text, and moving through the menu. FakeClient supplies the callbacks, answers
 * from its maps and logs the calls that change something. A typical test builds items with item(),
 * creates a menu over them, sends input codes or calls the model directly, and then compares both
 * the menu's fields and the client's logs. The menu holds pointers to the client and the items, so
 * both are declared before it and destroyed after it.
 */
#include "host/runtime_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A menu client that keeps values by key and records every callback the model makes.
struct FakeClient {
    // A key that is absent here means the client has no value to give, which is different from a
    // value of 0.
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    // Keys listed here are reported as disabled; other items count as enabled.
    std::vector<std::string> disabled;
    // Holds every attempted set in call order, including those that were then refused.
    std::vector<std::pair<std::string, int>> sets;
    std::vector<std::string> activations;
    // One entry for each on_open_changed call: 1 for opened, 0 for closed. Its length therefore
    // also shows that repeated opens or closes are not reported twice.
    std::vector<int> open_changes;
    int saved = 0;
    // Makes both set_value and commit_text return 0.
    bool refuse_set = false;
    // What activate() returns to the model; 0 means the action did not succeed, so no status
    // appears.
    int activate_result = 1;

    // The model passes user back unchanged. desc() sets it to this, so the cast is valid only for
    // menus created from that description.
    static FakeClient& of(void* user) { return *static_cast<FakeClient*>(user); }

    static int get_value(void* user, const RecompRuntimeUiItem* item, int* out) {
        auto& c = of(user);
        // find() is used because operator[] would insert a 0 for a missing key and turn "no value"
        // into a real one.
        auto it = c.values.find(item->key);
        if (it == c.values.end()) {
            return 0;
        }
        *out = it->second;
        return 1;
    }
    static int set_value(void* user, const RecompRuntimeUiItem* item, int value) {
        auto& c = of(user);
        // Logged before the refusal check, so a test can tell a refused set from one that was
        // never tried.
        c.sets.emplace_back(item->key, value);
        if (c.refuse_set) {
            return 0;
        }
        c.values[item->key] = value;
        return 1;
    }
    static int activate(void* user, const RecompRuntimeUiItem* item) {
        auto& c = of(user);
        c.activations.emplace_back(item->key);
        return c.activate_result;
    }
    static int item_enabled(void* user, const RecompRuntimeUiItem* item) {
        auto& c = of(user);
        for (const auto& key : c.disabled) {
            // This compares a std::string with a C string, so it matches by text and not by
            // pointer.
            if (key == item->key) {
                return 0;
            }
        }
        return 1;
    }
    static void on_saved(void* user) { ++of(user).saved; }
    static void on_open_changed(void* user, int open) { of(user).open_changes.push_back(open); }
    static int get_text(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t size) {
        auto& c = of(user);
        auto it = c.texts.find(item->key);
        if (it == c.texts.end()) {
            // Writes junk before reporting failure. The model has to clear the buffer itself, and
            // a test would see "left over" if it did not.
            std::snprintf(buffer, size, "left over");
            return 0;
        }
        // snprintf cuts the text to size - 1 characters and adds the terminator, so a long text
        // cannot run past the buffer.
        std::snprintf(buffer, size, "%s", it->second.c_str());
        return 1;
    }
    static int commit_text(void* user, const RecompRuntimeUiItem* item, const char* text) {
        auto& c = of(user);
        if (c.refuse_set) {
            return 0;
        }
        c.texts[item->key] = text;
        return 1;
    }

    // Installs all callbacks; a test that needs one missing clears it in the returned copy before
    // creating the menu. The description stores this and the items pointer, so neither the client
    // nor the item array may move or die while the menu lives.
    RecompRuntimeUiDesc desc(const RecompRuntimeUiItem* items, size_t count) {
        RecompRuntimeUiDesc d{};
        d.title = "Menu";
        d.items = items;
        d.item_count = count;
        d.user = this;
        d.get_value = get_value;
        d.set_value = set_value;
        d.activate = activate;
        d.item_enabled = item_enabled;
        d.on_saved = on_saved;
        d.on_open_changed = on_open_changed;
        d.get_text = get_text;
        d.commit_text = commit_text;
        return d;
    }
};

// The defaults suit a toggle: range 0 to 1 in steps of 1. The label repeats the key, and the
// choice fields stay null and zero until with_values() or with_count() fills them. The strings are
// not copied, so callers pass literals or other lasting text.
RecompRuntimeUiItem item(const char* key, const char* section, int32_t type, int32_t min = 0, int32_t max = 1,
                         int32_t step = 1) {
    RecompRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = key;
    it.type = type;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

struct MenuDeleter {
    void operator()(RecompRuntimeUi* ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Declare the client before the returned Menu. Locals are destroyed in reverse order, and
// destroying an open menu still calls on_open_changed on the client. The description itself is a
// local that ends with this function; only the items and the client must live on.
Menu make_menu(FakeClient& client, const std::vector<RecompRuntimeUiItem>& items) {
    RecompRuntimeUiDesc d = client.desc(items.data(), items.size());
    return Menu(recomp_runtime_ui_create(&d));
}
// The menu borrows its items: they must outlive it.
Menu make_menu(FakeClient& client, std::vector<RecompRuntimeUiItem>&& items) = delete;

// Opens the menu and enters the first section at the given row.
void select_row(RecompRuntimeUi* ui, size_t row) {
    // The row is written straight into the struct with no range check, which lets a test point
    // past the last item of a section.
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, 0);
    ui->current_row = row;
}

TEST(HostMenuModelSections, grouped_in_first_appearance_order_with_settings_for_unnamed) {
    FakeClient client;
    // The empty and the null section name both fall under "Settings", and so does the item that
    // names it outright. That makes three sections from six items: Display with d1 and d2, Audio
    // with a1, Settings with s1, s2 and s3.
    const std::vector<RecompRuntimeUiItem> items = {
        item("d1", "Display", RECOMP_RUNTIME_UI_ITEM_TOGGLE), item("a1", "Audio", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
        item("d2", "Display", RECOMP_RUNTIME_UI_ITEM_TOGGLE), item("s1", "", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
        item("s2", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE),   item("s3", "Settings", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
    };
    Menu ui = make_menu(client, items);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->section_count, 3u);
    EXPECT_STREQ(ui->sections[0], "Display");
    EXPECT_STREQ(ui->sections[1], "Audio");
    EXPECT_STREQ(ui->sections[2], "Settings");
    EXPECT_EQ(recomp_runtime_ui_section_item_count(ui.get(), 0), 2u);
    EXPECT_EQ(recomp_runtime_ui_section_item_count(ui.get(), 2), 3u);
    // Index 3 is one past the last section: the count is 0, and below the item lookup gives null
    // instead of reading on.
    EXPECT_EQ(recomp_runtime_ui_section_item_count(ui.get(), 3), 0u);
    EXPECT_STREQ(recomp_runtime_ui_section_item(ui.get(), 0, 1)->key, "d2");
    // Positions count within a section. s2 is fifth in the whole list but has index 1 in Settings,
    // after s1.
    EXPECT_STREQ(recomp_runtime_ui_section_item(ui.get(), 2, 1)->key, "s2");
    EXPECT_EQ(recomp_runtime_ui_section_item(ui.get(), 2, 3), nullptr);
    EXPECT_EQ(recomp_runtime_ui_section_item(ui.get(), 3, 0), nullptr);
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get()));
    EXPECT_EQ(ui->current_section, 0u);
}

TEST(HostMenuModelSections, creation_refuses_missing_items) {
    FakeClient client;
    RecompRuntimeUiItem one = item("x", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE);
    EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
    // Two different refusals: here the count is 1 but the pointer is null, and below the pointer
    // is valid but the count is 0.
    RecompRuntimeUiDesc no_items = client.desc(nullptr, 1);
    EXPECT_EQ(recomp_runtime_ui_create(&no_items), nullptr);
    RecompRuntimeUiDesc zero = client.desc(&one, 0);
    EXPECT_EQ(recomp_runtime_ui_create(&zero), nullptr);
}

// One adjustment of the first item of the only section, from a starting value.
struct AdjustCase {
    // Also becomes the test's name suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    RecompRuntimeUiItem item;
    int start;
    int code;  // RIGHT, LEFT or ACCEPT
    // Nonzero means the key is being held. Ranges still change then, but toggles do not.
    int repeat;
    // The values passed to set_value, in order. An empty list means that set_value must not be
    // called at all, not even with the unchanged value.
    std::vector<int> expected_sets;
};

// Explicit choice values. A current value that is not listed, such as 7, is treated as index 0:
// forward then gives index 1 and value 1, and backward wraps to index 2 and value 2.
const int32_t kValues012[] = {0, 1, 2};
const char* const kThreeLabels[] = {"zero", "one", "two"};

// Takes the item by value and returns the changed copy, so calls can be nested inside the table.
// count must fit both the values array and kThreeLabels, which has three entries.
RecompRuntimeUiItem with_values(RecompRuntimeUiItem it, const int32_t* values, size_t count) {
    it.choice_values = values;
    it.choice_count = count;
    it.choices = kThreeLabels;
    return it;
}

// Without choice_values a choice's value is min plus its index. For min 5, three choices and a
// current value of 1, the offset is -4, which wraps to index 2; one step left gives index 1, so
// the new value is 5 + 1 = 6.
RecompRuntimeUiItem with_count(RecompRuntimeUiItem it, size_t count) {
    it.choice_count = count;
    it.choices = kThreeLabels;
    return it;
}

// Needs no shared setup; each case builds its own client and menu in the test body.
class HostMenuModelAdjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(HostMenuModelAdjust, sets_the_expected_values) {
    const AdjustCase& c = GetParam();
    FakeClient client;
    // The key has to match the one in the table's items, or the client would report no value and
    // no case could change anything.
    client.values["k"] = c.start;
    const std::vector<RecompRuntimeUiItem> items = {c.item};
    Menu ui = make_menu(client, items);
    select_row(ui.get(), 0);
    // The result is 1 even when nothing changes, because an open menu consumes the input.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), c.code, 1, c.repeat), 1);
    std::vector<int> sets;
    for (const auto& s : client.sets) {
        sets.push_back(s.second);
    }
    EXPECT_EQ(sets, c.expected_sets);
    // Status and saving go together with a real change: a successful set shows "Saved" for 90
    // frames and calls on_saved once, while a case without a set leaves both untouched.
    if (c.expected_sets.empty()) {
        EXPECT_EQ(ui->status_frames, 0);
        EXPECT_EQ(client.saved, 0);
    } else {
        EXPECT_STREQ(ui->status_text, "Saved");
        EXPECT_EQ(ui->status_frames, 90);
        EXPECT_EQ(client.saved, 1);
    }
}

// Ranges clamp: 97 + 5 = 102 becomes 100, and 3 - 5 = -2 becomes 0. INT32_MAX - 3 + 10 does not
// fit in 32 bits, so that case demands a clamp without overflow. Toggles treat any nonzero value
// as on, so 7 flips to 0. A choice without a count takes it from its limits: 10 to 12 gives 3
// choices, and 12 wraps to 10. Limits 3 to 1 give none, so nothing is set.
INSTANTIATE_TEST_SUITE_P(
    HostMenuModelAdjustTable, HostMenuModelAdjust,
    ::testing::Values(
        AdjustCase{"range_steps_up_to_max", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5), 97,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {100}},
        AdjustCase{"range_at_max_stays", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5), 100,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {}},
        AdjustCase{"range_steps_down_to_min", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5), 3,
                   RECOMP_RUNTIME_UI_INPUT_LEFT, 0, {0}},
        AdjustCase{"range_step_zero_counts_as_one", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 10, 0), 5,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {6}},
        AdjustCase{"range_changes_on_repeat", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 10, 1), 5,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, {6}},
        AdjustCase{"range_extremes_do_not_overflow", item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, INT32_MIN, INT32_MAX, 10),
                   INT32_MAX - 3, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {INT32_MAX}},
        AdjustCase{"unknown_type_adjusts_like_a_range", item("k", "A", 9, 0, 10, 2), 4, RECOMP_RUNTIME_UI_INPUT_LEFT, 0,
                   {2}},
        AdjustCase{"toggle_flips_on", item("k", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE), 0, RECOMP_RUNTIME_UI_INPUT_RIGHT,
                   0, {1}},
        AdjustCase{"toggle_flips_off_either_way", item("k", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE), 7,
                   RECOMP_RUNTIME_UI_INPUT_LEFT, 0, {0}},
        AdjustCase{"toggle_flips_on_accept", item("k", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE), 1,
                   RECOMP_RUNTIME_UI_INPUT_ACCEPT, 0, {0}},
        AdjustCase{"toggle_ignores_repeat", item("k", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE), 0,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, {}},
        AdjustCase{"choice_value_not_listed_moves_forward_from_index_0",
                   with_values(item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2), kValues012, 3), 7,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {1}},
        AdjustCase{"choice_value_not_listed_moves_backward_from_index_0",
                   with_values(item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2), kValues012, 3), 7,
                   RECOMP_RUNTIME_UI_INPUT_LEFT, 0, {2}},
        AdjustCase{"choice_wraps_forward", with_count(item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2), 3), 2,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {0}},
        AdjustCase{"choice_wraps_backward", with_count(item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2), 3), 0,
                   RECOMP_RUNTIME_UI_INPUT_LEFT, 0, {2}},
        AdjustCase{"choice_count_from_min_and_max", item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 10, 12), 12,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {10}},
        // A value below min still lands inside min..max (a truncating remainder would give 3).
        AdjustCase{"choice_below_min_stays_in_range", with_count(item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 5, 7), 3),
                   1, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, {6}},
        AdjustCase{"choice_with_no_choices_does_nothing", item("k", "A", RECOMP_RUNTIME_UI_ITEM_CHOICE, 3, 1), 1,
                   RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, {}}),
    [](const ::testing::TestParamInfo<AdjustCase>& info) { return std::string(info.param.name); });

// Each block has its own client and blocks the change for one reason.
TEST(HostMenuModelAdjustRules, refused_unavailable_or_disabled_changes_show_nothing) {
    const std::vector<RecompRuntimeUiItem> items = {item("k", "A", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 10)};
    {
        FakeClient client;  // set_value refuses
        client.values["k"] = 1;
        client.refuse_set = true;
        Menu ui = make_menu(client, items);
        select_row(ui.get(), 0);
        recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
        // The set was tried and logged, but the refusal must keep the status and the saved count
        // at 0.
        EXPECT_EQ(client.sets.size(), 1u);
        EXPECT_EQ(ui->status_frames, 0);
        EXPECT_EQ(client.saved, 0);
    }
    {
        FakeClient client;  // no value available
        Menu ui = make_menu(client, items);
        select_row(ui.get(), 0);
        // The values map is empty, so get_value returns 0 and there is no starting point for a
        // step.
        EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 0, 0), 0);
        EXPECT_TRUE(client.sets.empty());
    }
    {
        FakeClient client;  // disabled item
        client.values["k"] = 1;
        // A value is present, so being disabled is the only thing that stops the change.
        client.disabled = {"k"};
        Menu ui = make_menu(client, items);
        select_row(ui.get(), 0);
        EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 0, 0), 0);
        EXPECT_TRUE(client.sets.empty());
    }
    {
        FakeClient client;  // no set_value callback
        client.values["k"] = 1;
        RecompRuntimeUiDesc d = client.desc(items.data(), items.size());
        // Must happen before creation, since the menu is built from this description.
        d.set_value = nullptr;
        Menu ui(recomp_runtime_ui_create(&d));
        select_row(ui.get(), 0);
        EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 0, 0), 0);
    }
    {
        FakeClient client;  // the row points past the section's items
        client.values["k"] = 1;
        Menu ui = make_menu(client, items);
        // The section has one item, at row 0, so row 4 selects nothing and the adjustment returns
        // 0.
        select_row(ui.get(), 4);
        EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 0, 0), 0);
        EXPECT_TRUE(client.sets.empty());
    }
}

TEST(HostMenuModelAdjustRules, actions_run_on_fresh_accept_only) {
    FakeClient client;
    const std::vector<RecompRuntimeUiItem> items = {item("act", "A", RECOMP_RUNTIME_UI_ITEM_ACTION)};
    Menu ui = make_menu(client, items);
    select_row(ui.get(), 0);
    // Neither a direction key nor a held accept may run an action; otherwise holding the key could
    // run it many times.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 1);
    EXPECT_TRUE(client.activations.empty());

    // The callback runs and is logged, but its 0 result keeps the "Done" status away.
    client.activate_result = 0;
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(client.activations.size(), 1u);
    EXPECT_EQ(ui->status_frames, 0);

    client.activate_result = 1;
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(client.activations.size(), 2u);
    EXPECT_STREQ(ui->status_text, "Done");
    EXPECT_EQ(ui->status_frames, 90);
    // Actions change no stored setting, so on_saved is not called even after a successful one.
    EXPECT_EQ(client.saved, 0);
}

TEST(HostMenuModelText, accept_starts_editing_and_commit_saves) {
    FakeClient client;
    // Only the first item has a text; "none" is left out on purpose to test the failing lookup
    // further down.
    client.texts["name"] = "PLAYER";
    const std::vector<RecompRuntimeUiItem> items = {item("name", "A", RECOMP_RUNTIME_UI_ITEM_TEXT),
                                                    item("none", "A", RECOMP_RUNTIME_UI_ITEM_TEXT)};
    Menu ui = make_menu(client, items);
    select_row(ui.get(), 0);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(ui.get()));
    // Left and right have no meaning for text, so only an accept may start editing.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    EXPECT_FALSE(ui->editing);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_TRUE(recomp_runtime_ui_wants_text_input(ui.get()));
    // Starting to edit loads the client's current text into the menu's own buffer, so typing
    // begins from the existing value.
    EXPECT_STREQ(ui->edit_buffer, "PLAYER");

    const RecompRuntimeUiItem* name = recomp_runtime_ui_section_item(ui.get(), 0, 0);
    // The commit takes the item and the text directly; it does not read edit_buffer.
    EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), name, "NEW"), 1);
    EXPECT_EQ(client.texts["name"], "NEW");
    EXPECT_STREQ(ui->status_text, "Saved");
    EXPECT_EQ(client.saved, 1);
    EXPECT_TRUE(ui->editing) << "the renderer ends editing, not the commit";

    client.refuse_set = true;
    EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), name, "X"), 0);
    EXPECT_EQ(recomp_runtime_ui_commit_text(ui.get(), name, nullptr), 0);
    // Still 1 from the first commit: failed commits do not report a save.
    EXPECT_EQ(client.saved, 1);

    // A text the client cannot give leaves an empty buffer, and editing still starts.
    ui->current_row = 1;
    // Cleared by hand in place of the renderer, so the next accept has to start a new edit.
    ui->editing = 0;
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_TRUE(ui->editing);
    // The client wrote "left over" and returned 0, so an empty buffer shows that the model
    // discards text from a failed call.
    EXPECT_STREQ(ui->edit_buffer, "");

    // Closing ends editing.
    recomp_runtime_ui_close(ui.get());
    EXPECT_FALSE(ui->editing);
    EXPECT_FALSE(recomp_runtime_ui_wants_text_input(ui.get()));
}

TEST(HostMenuModelText, current_text_always_terminates_the_buffer) {
    FakeClient client;
    client.texts["name"] = "ABCDEFGH";
    const std::vector<RecompRuntimeUiItem> items = {item("name", "A", RECOMP_RUNTIME_UI_ITEM_TEXT),
                                                    item("none", "A", RECOMP_RUNTIME_UI_ITEM_TEXT)};
    Menu ui = make_menu(client, items);
    const RecompRuntimeUiItem* name = recomp_runtime_ui_section_item(ui.get(), 0, 0);
    const RecompRuntimeUiItem* none = recomp_runtime_ui_section_item(ui.get(), 0, 1);
    // Filled with 'x' so that there is no terminator to begin with. Four bytes hold three
    // characters and the terminator, so "ABCDEFGH" is cut to "ABC".
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(recomp_runtime_ui_current_text(ui.get(), name, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "ABC");
    EXPECT_EQ(recomp_runtime_ui_current_text(ui.get(), none, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Refilled because the buffer is already empty from the check above; without this the next
    // check would pass even if nothing were written.
    std::memset(buffer, 'x', sizeof buffer);
    // Even without a menu the buffer is emptied, so a caller can print it without looking at the
    // result.
    EXPECT_EQ(recomp_runtime_ui_current_text(nullptr, name, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // A null buffer gives 0 even though the stated size is 4.
    EXPECT_EQ(recomp_runtime_ui_current_text(ui.get(), name, nullptr, 4), 0);
}

TEST(HostMenuModelNavigation, rows_and_sections_wrap) {
    FakeClient client;
    // All items are added before the menu is created. A later push_back could move the vector's
    // storage and leave the menu with a dangling pointer.
    std::vector<RecompRuntimeUiItem> items;
    for (const char* key : {"a", "b", "c", "d"}) {
        items.push_back(item(key, "Four", RECOMP_RUNTIME_UI_ITEM_TOGGLE));
    }
    items.push_back(item("e", "Other", RECOMP_RUNTIME_UI_ITEM_TOGGLE));
    Menu ui = make_menu(client, items);
    recomp_runtime_ui_open(ui.get());

    // Section list: up from the first section goes to the last, down wraps back.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_UP, 1, 0);
    EXPECT_EQ(ui->current_section, 1u);
    // The last argument marks a repeat, so this also shows that a held key keeps moving through
    // the list.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 1);
    EXPECT_EQ(ui->current_section, 0u);
    // Left and right do nothing at the top level; a repeated accept does not enter.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 1);
    EXPECT_FALSE(ui->in_section);

    // Only a fresh accept enters the section, and the selection starts at row 0.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_TRUE(ui->in_section);
    EXPECT_EQ(ui->current_row, 0u);
    // Up from row 0 of four wraps to row 3, and down from row 3 wraps back to row 0.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_UP, 1, 0);
    EXPECT_EQ(ui->current_row, 3u);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 1);
    EXPECT_EQ(ui->current_row, 0u);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0);
    EXPECT_EQ(ui->current_row, 1u);

    // A repeated back does nothing; back leaves the section, then closes the menu.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_BACK, 1, 1);
    EXPECT_TRUE(ui->in_section);
    // Back works one level at a time: this press returns to the section list with the row at 0,
    // and only the next one closes the menu.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_BACK, 1, 0);
    EXPECT_FALSE(ui->in_section);
    EXPECT_EQ(ui->current_row, 0u);
    EXPECT_TRUE(ui->open);
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_BACK, 1, 0);
    EXPECT_FALSE(ui->open);
    // Entering and leaving a section are not reported; the client hears only of the opening and
    // the closing.
    EXPECT_EQ(client.open_changes, (std::vector<int>{1, 0}));
}

TEST(HostMenuModelNavigation, opening_and_closing) {
    FakeClient client;
    const std::vector<RecompRuntimeUiItem> items = {item("a", "One", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
                                                    item("b", "Two", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
                                                    item("c", "Two", RECOMP_RUNTIME_UI_ITEM_TOGGLE)};
    Menu ui = make_menu(client, items);
    // A closed menu takes only a fresh MENU press; everything else goes to the game.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 1, 1), 0);
    // The third argument is 0 for a release, which must not open the menu.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 0, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0), 0);
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get()));
    // None of the refused inputs may reach on_open_changed.
    EXPECT_TRUE(client.open_changes.empty());

    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0), 1);
    EXPECT_TRUE(recomp_runtime_ui_is_open(ui.get()));
    // An open menu consumes releases, unknown codes and repeated MENU presses without effect.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_DOWN, 0, 0), 1);
    // 7 and -1 are no known input codes. The result 1 still keeps them from the game while the
    // menu is open.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), 7, 1, 0), 1);
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), -1, 1, 0), 1);
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 1, 1), 1);
    EXPECT_TRUE(recomp_runtime_ui_is_open(ui.get()));
    EXPECT_EQ(ui->current_section, 0u);

    // The section survives closing and reopening; the row and the section view do not.
    recomp_runtime_ui_enter_section(ui.get(), 1);
    ui->current_row = 1;
    // MENU closes the whole menu even from inside a section, whereas back would first return to
    // the section list.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0), 1);
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get()));
    EXPECT_FALSE(ui->in_section);
    recomp_runtime_ui_open(ui.get());
    // The second open has no effect, so the log below gains a single 1.
    recomp_runtime_ui_open(ui.get());
    EXPECT_EQ(ui->current_section, 1u);
    EXPECT_EQ(ui->current_row, 0u);
    EXPECT_EQ(client.open_changes, (std::vector<int>{1, 0, 1}));

    // The items form two sections, so 1 is the last valid index and 2 is refused.
    recomp_runtime_ui_enter_section(ui.get(), 2);  // out of range: nothing
    EXPECT_FALSE(ui->in_section);
    recomp_runtime_ui_close(ui.get());
    // Closing a closed menu is not reported again, so only one 0 is added.
    recomp_runtime_ui_close(ui.get());
    EXPECT_EQ(client.open_changes, (std::vector<int>{1, 0, 1, 0}));

    // Destroying an open menu tells the client it closed.
    recomp_runtime_ui_open(ui.get());
    // The client is still alive here because it was declared before the menu, so the closing
    // callback has a valid target.
    ui.reset();
    EXPECT_EQ(client.open_changes, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST(HostMenuModelNavigation, null_menu_gives_zero_everywhere) {
    RecompRuntimeUiItem it = item("k", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE);
    // A failed lookup must leave the caller's variable alone, so 5 has to survive the call below.
    int value = 5;
    char buffer[8] = "x";
    EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(recomp_runtime_ui_item_enabled(nullptr, &it), 0);
    EXPECT_EQ(recomp_runtime_ui_current_value(nullptr, &it, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(recomp_runtime_ui_adjust_current(nullptr, 1, 1, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_section_item_count(nullptr, 0), 0u);
    EXPECT_EQ(recomp_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    EXPECT_EQ(recomp_runtime_ui_commit_text(nullptr, &it, "t"), 0);
    EXPECT_EQ(recomp_runtime_ui_wants_text_input(nullptr), 0);
    EXPECT_EQ(recomp_runtime_ui_current_text(nullptr, &it, buffer, sizeof buffer), 0);
    // These return nothing to compare; the test only requires that they return normally for a null
    // menu.
    recomp_runtime_ui_open(nullptr);
    recomp_runtime_ui_close(nullptr);
    recomp_runtime_ui_enter_section(nullptr, 0);
    recomp_runtime_ui_leave_section(nullptr);
    recomp_runtime_ui_destroy(nullptr);
}

TEST(HostMenuModelNavigation, callbacks_may_all_be_null) {
    std::vector<RecompRuntimeUiItem> items = {item("t", "A", RECOMP_RUNTIME_UI_ITEM_TOGGLE),
                                              item("x", "A", RECOMP_RUNTIME_UI_ITEM_TEXT),
                                              item("act", "A", RECOMP_RUNTIME_UI_ITEM_ACTION)};
    // Zeroed, so the title, the user pointer and every callback are null. The model must check
    // each callback before calling it.
    RecompRuntimeUiDesc d{};
    d.items = items.data();
    d.item_count = items.size();
    Menu ui(recomp_runtime_ui_create(&d));
    ASSERT_NE(ui, nullptr);
    select_row(ui.get(), 0);
    // Without an item_enabled callback items count as enabled, otherwise a client would have to
    // supply one just to use the menu.
    EXPECT_EQ(recomp_runtime_ui_item_enabled(ui.get(), &items[0]), 1);
    int value = 0;
    EXPECT_EQ(recomp_runtime_ui_current_value(ui.get(), &items[0], &value), 0);
    // The toggle has no value to flip without get_value, so nothing happens.
    EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 1, 0), 0);
    // The action item: with no activate callback there is nothing to run, and no status may
    // appear.
    ui->current_row = 2;
    EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 1, 0), 0);
    EXPECT_EQ(ui->status_frames, 0);
    // Text items differ from the other two: editing starts even without get_text, with an empty
    // buffer, and the call returns 1.
    ui->current_row = 1;
    EXPECT_EQ(recomp_runtime_ui_adjust_current(ui.get(), 1, 1, 0), 1);
    EXPECT_TRUE(ui->editing);
    EXPECT_STREQ(ui->edit_buffer, "");
    // MENU also closes the menu while a text is being edited.
    recomp_runtime_ui_handle_input(ui.get(), RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0);
    EXPECT_FALSE(ui->open);
}

}  // namespace
