// The ground floor of the module: the object record and its lock rule, the
// module-level state every layer reads, and the routines that own the arrays.
#ifndef TALLYBANK_H
#define TALLYBANK_H

#include <atomic>
#include <cstdint>

#include "norva.h"

enum { TALLYBANK_MAX_SLIDERS = 32767, TALLYBANK_TOUCHES = 15 };

// Stored style numbers: the style index plus 10.
enum {
    TALLYBANK_STYLE_THIN_LINE = 10,
    TALLYBANK_STYLE_BAR = 11,
    TALLYBANK_STYLE_POINT_SCROLL = 12,
    TALLYBANK_STYLE_LINE_SCROLL = 13,
    TALLYBANK_STYLE_REVERSE_POINT_SCROLL = 14,
    TALLYBANK_STYLE_REVERSE_LINE_SCROLL = 15,
};

// Per-touch mouse state, one slot per touch index 0..14. The three slider
// indexes are guarded (read and written with the object's mutex held); the
// other fields are shared.
typedef struct t_tallybank_touch {
    uint8_t active;           // 1 from the touch's mouse-down to its mouse-up
    int32_t touch_index;      // the event's touch index
    uint32_t touch_word;      // the event word after the index, kept with it
    double position[2];       // latest position, box-local pixels (x, y)
    uint32_t event_word;      // the event's leading word at mouse-down
    uint32_t modifiers;       // modifier mask at mouse-down
    int32_t current_slider;   // slider of the latest drag event, 0..size-1; guarded
    int32_t last_slider;      // slider of the previous event; drags interpolate from it; guarded
    int32_t previous_slider;  // last_slider before its latest update; guarded
} t_tallybank_touch;

// One tallybank box.
// Invariants once tallybank_new has succeeded (record/invariants.h checks
// them): 1 <= size <= 32767; values, peaks and slider_marks are non-null with
// size entries each, and only tallybank_replace_arrays_locked and the
// alloc/free pair swap them; every mark is in -15..15; setstyle is in 10..15.
//
// Who may touch what. "Guarded" fields are read and written only with `mutex`
// held: the arrays' contents, the peaks and marks pointers, the touch slots'
// slider indexes, the scroll image, its context and its column.
// "Fixed" fields are set at creation and only read after it. Every other
// field is shared: some thread may read it without `mutex`. That is every
// attribute field, since the host's default getter and setter (the inspector,
// "save", a message on any thread) reach it by offset without the lock, `size`
// among them; the `values` pointer, which paint tests before it locks; the
// flags; the mouse state; and the box's patching_rect in the host header.
// The one rule for shared fields: every store is a whole relaxed atomic store
// (tb_store), on every path, with the lock held or not; every load is a relaxed
// atomic load (tb_load), except that code holding `mutex` may load `size` and
// `values` plainly, because every store to those two is made under it. The
// host keeps the rule on its side (its default accessors, the colour setters,
// the rectangle's calls), so the module reads the rectangle only through
// jbox_get_rect_for_view, never from the field.
typedef struct t_tallybank {
    t_jbox box;              // the host box; must come first
    t_atom_long size;        // sliders, 1..32767; changed only under mutex, shared
    int32_t settype;         // 0 integer output, else float
    double setminmax[2];     // range: minimum, maximum
    int32_t echo;            // 1: value messages send the list after storing
    int32_t setstyle;        // style index + 10, 10..15
    int32_t orientation;     // 0 horizontal, 1 vertical
    int32_t spacing;         // pixels between sliders, >= 0 (legacy may go below)
    int32_t thickness;       // thin-line thickness, pixels, >= 1
    int32_t signed_display;  // attribute "signed": draw as signed display
    int32_t candycane;       // alternating colours, 1..23
    int32_t ghostbar;        // ghost-bar opacity, percent 0..100
    int32_t compatibility;   // 1: maximum, minimum, sum leave by the left outlet
    uint8_t values_changed;  // set by value messages, cleared by scroll paint
    uint8_t clear_scroll;    // the scroll image must be cleared
    uint8_t drawbars;        // draw bars
    uint8_t drawlines;       // draw thin lines
    int32_t drawpeaks;       // draw peak marks, 0 or 1
    uint8_t slider_lock;     // drags stay on the pressed slider
    double down_point[2];    // box-local position of the latest mouse-down
    int32_t contdata;        // mouse output mode 0, 1 or 2
    uint8_t interp;          // drags fill skipped sliders
    t_jrgba slidercolor;     // slider colour
    t_jrgba bgcolor;         // background colour
    t_jrgba peakcolor;       // peak colour
    t_jrgba candicane2;      // candycane colours 1..7
    t_jrgba candicane3;
    t_jrgba candicane4;
    t_jrgba candicane5;
    t_jrgba candicane6;
    t_jrgba candicane7;
    t_jrgba candicane8;
    double* values;                // size values, contents guarded; the pointer is shared
    double* peaks;                 // size peaks, highest stored since reset; guarded
    int16_t* slider_marks;         // size marks, -15..15; guarded
    t_symbol* out_selector;        // selector of the list output, "list" by default
    void* right_outlet;            // single values (created first, so rightmost); fixed
    void* left_outlet;             // the whole list; fixed
    t_jsurface* scroll_surface;    // history image of the scroll styles, or null; guarded
    t_jgraphics* scroll_graphics;  // context on scroll_surface, or null; guarded
    double* scroll_column;         // the newest column, 2 * column_room doubles, or null; guarded
    t_atom_long column_room;       // sliders scroll_column holds, >= 0; guarded
    t_systhread_mutex mutex;       // guards every field marked guarded; fixed
    double shadowalpha;            // shadow opacity 0..1
    double shadowblend;            // shadow blend 0..1
    double shadowproportion;       // shadow proportion 0..1
    int32_t shadoworientation;     // 0..7
    char shadowperbar;             // one shadow per bar
    t_tallybank_touch touches[TALLYBANK_TOUCHES];
    char listresize;  // 1: list changes the number of sliders
} t_tallybank;

// Relaxed single-word access to the shared fields: the value written is the
// whole meaning, so no ordering is needed, only freedom from data races.
template <class T>
inline T tb_load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T, class V>
inline void tb_store(T& field, V value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

// The check behind the tag [with the object's lock]: Debug and sanitizer builds
// stop at a caller that does not hold x's mutex; release builds compile it away,
// so it may sit in the loops over every slider.
#if NORVA_LOCK_CHECKS
#define TB_ASSERT_LOCKED(x) systhread_mutex_assert_owned((x)->mutex, __func__)
#else
#define TB_ASSERT_LOCKED(x) ((void)0)
#endif

// ---- module-level state (written only during ext_main) ----------------------
extern t_class* tallybank_class;
extern t_common_symbols_table* tallybank_common_symbols;

// The symbol cache, filled at registration in this order.
struct tallybank_symbols {
    t_symbol* modified;
    t_symbol* list;
    t_symbol* preset;  // "_preset"
    t_symbol* hash_m;  // "#M"
    t_symbol* cont_data;
    t_symbol* setcontdata;
    t_symbol* peakhold;
    t_symbol* peak_hold;
    t_symbol* setpeakhold;
    t_symbol* peak_reset;
    t_symbol* interpolate;
    t_symbol* setone;
    t_symbol* pixborder;
    t_symbol* displayonly;
    t_symbol* setMessage;
    t_symbol* setorientation;
    t_symbol* settype;
    t_symbol* setminmax;
    t_symbol* slidercolor;
    t_symbol* peakcolor;
    t_symbol* parameter_enable;
    // The names drawing and its setters read.
    t_symbol* bgcolor;
    t_symbol* ghostbar;
    t_symbol* candicane[7];  // "candicane2" .. "candicane8"
};
extern tallybank_symbols tallybank_sym;

// The common-symbols table, re-fetched when still null. [any thread]
t_common_symbols_table* tallybank_common_symbols_get();

// ---- life of a box (record.cpp) ------------------------------------------------
void* tallybank_new(t_symbol* s, long argc, t_atom* argv);  // [main thread]
void tallybank_free(t_tallybank* x);                        // [main thread]
// After any size change: a bank of more than one slider can only be a Blob
// parameter. [not with the object's lock]
void tallybank_check_parameter_type(t_tallybank* x);

// ---- the arrays and their one owner (storage.cpp) ------------------------------
// Allocates the three arrays for `size` sliders, zero-filled; false when one
// could not be had, with whatever was allocated left for tallybank_free_arrays.
// Only for a record whose arrays are absent. [with the object's lock]
bool tallybank_alloc_arrays(t_tallybank* x);
// Releases the arrays and leaves the pointers null. [with the object's lock]
void tallybank_free_arrays(t_tallybank* x);
// What a replacement of the arrays keeps of the old ones, for the sliders both
// sizes have.
enum class tallybank_carry {
    everything,      // a resize: values, peaks and marks; new sliders filled
    all_but_values,  // a resizing list, which writes every value next
    nothing,         // a preset's size step: a fresh bank, all zero
};
// The one place the arrays are replaced: new arrays of n sliders, 1..32767,
// with what `carry` says copied from the old ones. False, with the old arrays
// and size in force, when memory is short. [with the object's lock]
bool tallybank_replace_arrays_locked(t_tallybank* x, t_atom_long n, tallybank_carry carry);
// Clamps n to 1..32767 and gives the bank that many sliders, or reports that
// memory is short; notifies and redraws. [not with the object's lock]
void tallybank_resize(t_tallybank* x, t_atom_long n);
// The size attribute's setter: numbers only, through tallybank_resize.
// [not with the object's lock]
t_err tallybank_size_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv);

#endif
