#pragma once
/* The in-game settings menu as a renderer-independent model with a flat C interface.
 *
 * The client describes the menu once as a flat array of items, each naming its section. The model
 * groups the items into sections (in the order each name first appears; a null or empty section is
 * "Settings"), keeps the navigation state (open or closed, section list or inside a section, current
 * section and row, text editing) and turns navigation inputs into reads and writes of the client's
 * values through callbacks. It never stores a setting's value itself.
 *
 * Borrowing: the items, their strings and arrays, and every text in the creation record belong to
 * the client and must outlive the menu.
 * Callbacks all receive the creation record's `user` pointer first; any of them may be null. Results
 * are non-zero for success.
 * Threads: not thread-safe; only the thread that owns the window (pump, renderer, session) uses it.
 * A null menu is accepted everywhere and gives 0, null or no effect. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Item types. Any other value is adjusted like a range. */
enum {
    RECOMP_RUNTIME_UI_ITEM_TOGGLE = 0, /* on/off; any adjustment flips 0 and 1 */
    RECOMP_RUNTIME_UI_ITEM_RANGE = 1,  /* integer from min to max in steps of step */
    RECOMP_RUNTIME_UI_ITEM_CHOICE = 2, /* one of a list of choices, cycling */
    RECOMP_RUNTIME_UI_ITEM_ACTION = 3, /* a command run on accept */
    RECOMP_RUNTIME_UI_ITEM_TEXT = 4    /* a text value edited in place */
};

/* Input codes of recomp_runtime_ui_handle_input. */
enum {
    RECOMP_RUNTIME_UI_INPUT_MENU = 0,  /* open or close the menu */
    RECOMP_RUNTIME_UI_INPUT_BACK = 1,  /* leave the section, or close at the top level */
    RECOMP_RUNTIME_UI_INPUT_UP = 2,    /* previous row or section */
    RECOMP_RUNTIME_UI_INPUT_DOWN = 3,  /* next row or section */
    RECOMP_RUNTIME_UI_INPUT_LEFT = 4,  /* decrease the current item */
    RECOMP_RUNTIME_UI_INPUT_RIGHT = 5, /* increase the current item */
    RECOMP_RUNTIME_UI_INPUT_ACCEPT = 6 /* enter the section, or activate the current item */
};

typedef struct RecompRuntimeUiItem {
    const char* key;     /* stable identifier such as "display.fullscreen" */
    const char* section; /* null or empty: "Settings" */
    const char* label;
    const char* help; /* may be null */
    int32_t type;
    int32_t min;
    int32_t max;
    int32_t step;                /* range step; 0 or less means 1 */
    const char* const* choices;  /* choice labels */
    size_t choice_count;         /* 0 means max - min + 1 */
    const int32_t* choice_values; /* null means min, min + 1, ... */
} RecompRuntimeUiItem;

typedef int (*RecompRuntimeUiGetValueFn)(void* user, const RecompRuntimeUiItem* item, int* out);
typedef int (*RecompRuntimeUiSetValueFn)(void* user, const RecompRuntimeUiItem* item, int value);
typedef int (*RecompRuntimeUiActivateFn)(void* user, const RecompRuntimeUiItem* item);
typedef int (*RecompRuntimeUiItemEnabledFn)(void* user, const RecompRuntimeUiItem* item);
typedef void (*RecompRuntimeUiSavedFn)(void* user);
typedef void (*RecompRuntimeUiOpenChangedFn)(void* user, int open);
typedef int (*RecompRuntimeUiGetTextFn)(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t size);
typedef int (*RecompRuntimeUiCommitTextFn)(void* user, const RecompRuntimeUiItem* item, const char* text);

typedef struct RecompRuntimeUiDesc {
    const char* title;
    const char* subtitle;
    const RecompRuntimeUiItem* items;
    size_t item_count;
    void* user;
    RecompRuntimeUiGetValueFn get_value;         /* 0 = unavailable */
    RecompRuntimeUiSetValueFn set_value;         /* non-zero = accepted */
    RecompRuntimeUiActivateFn activate;          /* non-zero = done */
    RecompRuntimeUiItemEnabledFn item_enabled;   /* 0 = shown disabled, cannot change */
    RecompRuntimeUiSavedFn on_saved;             /* after every accepted change */
    RecompRuntimeUiOpenChangedFn on_open_changed; /* the menu opened (1) or closed (0) */
    RecompRuntimeUiGetTextFn get_text;           /* fill a text item's text; 0 = none */
    RecompRuntimeUiCommitTextFn commit_text;     /* store an edited text; non-zero = accepted */
    const char* theme;        /* the renderer's palette id */
    const char* select_label; /* footer names of the accept and back keys; null: "Select", "Back" */
    const char* back_label;
    uint32_t flags; /* bit 0: touch-sized layout */
} RecompRuntimeUiDesc;

typedef struct RecompRuntimeUi {
    RecompRuntimeUiDesc desc;
    const char** sections; /* one slot per item, owned; section_count of them used */
    size_t section_count;
    size_t current_section;
    size_t current_row;
    int32_t open;
    int32_t in_section; /* showing a section's items rather than the section list */
    int32_t status_frames; /* a renderer shows status_text while above 0, one frame less each draw */
    char status_text[48];
    /* Arrays made by the standard item builder, freed with the menu; null otherwise. */
    RecompRuntimeUiItem* owned_items;
    const char** owned_choice_labels;
    int32_t* owned_choice_values;
    int32_t editing;
    char edit_buffer[128];
} RecompRuntimeUi;

/* A new closed menu, or null when desc or its items are null, item_count is 0, or memory runs
 * out. The creation record is copied; what it points at stays borrowed. */
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc);
/* Calls on_open_changed(0) when open, then frees the menu and its owned arrays. */
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui);
/* Resets the row and leaves the section list shown (also when already open); on a closed menu
 * opens it and calls on_open_changed(1). The current section is kept. */
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
/* Ends text editing; on an open menu closes it and calls on_open_changed(0). */
void recomp_runtime_ui_close(RecompRuntimeUi* ui);

/* 1 without an item_enabled callback, else whether it answers non-zero. */
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
/* Items of a section, in item order; 0 or null for an index out of range. */
size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section);
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t n);
/* 0 when out is null or there is no get_value; else whether get_value answers non-zero. */
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out);

/* Changes the current item of the current section: delta below 0 goes backwards, else forwards.
 * Toggles flip (not on repeat), choices cycle, ranges step and stop at their ends; actions run and
 * text items start editing only when activate is set and repeat is not. An accepted value change
 * shows "Saved" for 90 frames and calls on_saved; a done action shows "Done".
 * Returns non-zero when a value was accepted, an action was done or editing started. */
int recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int delta, int activate, int repeat);

/* With buffer and size: buffer[0] = 0, then get_text fills it when ui, item and the callback exist
 * (a zero answer leaves it empty); buffer[size - 1] is always 0. Returns get_text's answer, else 0. */
int recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer, size_t size);
/* 0 when an argument or commit_text is missing or it refuses; else "Saved", on_saved and 1.
 * Editing is not ended here: the renderer ends it after a commit or cancel. */
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text);
/* Non-zero when open and editing: typed text then goes to the renderer, not the game. */
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui);

/* Shows the items of section `index` from row 0; nothing when the index is out of range. */
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index);
/* Back to the section list at row 0 (editing is not ended). */
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);

/* One navigation input: pressed is non-zero for a press and 0 for its release; repeat marks a
 * key-repeat press. A closed menu takes only a fresh MENU press (which opens it); everything else is
 * left to the game (0). An open menu consumes every input (1), releases and unknown codes without
 * effect. */
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int code, int pressed, int repeat);

#ifdef __cplusplus
}
#endif
