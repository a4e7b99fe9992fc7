// Range and clip rule, value messages and output, statistics and the clipboard.
// A section's thread tag covers each declaration in it that has none of its
// own; the handlers take the lock for their own stores and send after it.
#ifndef TALLYBANK_VALUES_H
#define TALLYBANK_VALUES_H

#include "record/tallybank.h"

// ---- range and value type ----
// The clip rule on ends read once, for loops over many sliders: above lo gives
// the smaller of v and hi, anything else (NaN included) gives lo. [any thread]
inline double tallybank_clip_to(double v, double lo, double hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

// Stores an already clipped value into slider i (0 <= i < size) and raises its
// peak. [with the object's lock]
inline void tallybank_store_clipped_locked(t_tallybank* x, t_atom_long i, double clipped) {
    TB_ASSERT_LOCKED(x);
    x->values[i] = clipped;
    if (clipped > x->peaks[i]) x->peaks[i] = clipped;
}
// A value as integer output sends it: truncated toward zero, saturated at the
// 64-bit limits (a plain cast beyond them is undefined behaviour), NaN as 0.
// [any thread]
inline t_atom_long tallybank_truncate(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<t_atom_long>(v);
}
// v under the clip rule, on the range in force. [any thread]
double tallybank_clip_value(const t_tallybank* x, double v);
// Clips v and stores it into slider i with its peak raised; an index outside
// the bank is ignored. [with the object's lock]
void tallybank_store_value(t_tallybank* x, t_atom_long i, double v);
// Re-clips every value into the range in force. [takes the object's lock]
void tallybank_apply_range(t_tallybank* x);
// The setminmax attribute's setter: orders the ends and re-clips.
// [takes the object's lock]
t_err tallybank_setminmax_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv);
// The range messages. All three re-clip and redraw; only range notifies
// "modified" and touches the attributes: setmin and setmax never notify, so a
// host that listens for changes does not hear them. [not with the object's lock]
void tallybank_range(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
void tallybank_setmin(t_tallybank* x, double v);
void tallybank_setmax(t_tallybank* x, double v);
// The bank as it leaves the object, one atom per slider into `out` (room for
// `size` atoms): floats, or integers truncated toward zero. The one copy of
// this rule for the output, the stored value, the clipboard and presets.
// [with the object's lock]
void tallybank_bank_as_atoms_locked(const t_tallybank* x, t_atom* out, bool floats);

// ---- value input and output: [not with the object's lock] ----
// Sends the whole bank from the left outlet.
void tallybank_output(t_tallybank* x);
void tallybank_bang(t_tallybank* x);
void tallybank_int(t_tallybank* x, t_atom_long n);
void tallybank_float(t_tallybank* x, double f);
void tallybank_list(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
// set and select: "slider value" pairs, or one value for every slider.
void tallybank_set_sliders(t_tallybank* x, long argc, t_atom* argv, bool output);
void tallybank_set(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
void tallybank_select(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
void tallybank_setlist(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
void tallybank_fetch(t_tallybank* x, t_atom_long n);
void tallybank_echo(t_tallybank* x, t_atom_long n);  // [any thread]
void tallybank_peakreset(t_tallybank* x);

// ---- statistics: [not with the object's lock] ----
void tallybank_max(t_tallybank* x);
void tallybank_min(t_tallybank* x);
void tallybank_maximum(t_tallybank* x);
void tallybank_minimum(t_tallybank* x);
void tallybank_sum(t_tallybank* x);
void tallybank_normalize(t_tallybank* x, double scale);
void tallybank_quantiles(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);

// ---- clipboard: [not with the object's lock] ----
void tallybank_copy(t_tallybank* x);
void tallybank_paste(t_tallybank* x);
void tallybank_pastereplace(t_tallybank* x);
// The quit task: frees the clipboard all boxes share. [any thread]
void tallybank_clipboard_free(void);

#endif
