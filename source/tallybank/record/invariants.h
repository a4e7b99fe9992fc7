// The record's invariants as one check, so that the tests and the validator
// ask the record whether it is sound instead of each reading its layout.
#ifndef TALLYBANK_INVARIANTS_H
#define TALLYBANK_INVARIANTS_H

#include <cstddef>

#include "record/tallybank.h"

// What a failed check names: the invariant, and the slider (1-based) or the
// stored number at fault where there is one.
struct tallybank_fault {
    const char* what;  // null when every invariant holds
    t_atom_long slider;
    t_atom_long value;
};

// Whether `bytes` bytes may be read from p: a host that knows its allocator
// can say more than "not null". Null accepts every non-null pointer.
using tallybank_room_fn = bool (*)(const void* p, size_t bytes);

// The invariants the lock guards: 1 <= size <= 32767, the three arrays present
// with room for size entries, and every slider mark in -15..15. With `whole`,
// also the fields single-word writers change (the style, stored as 10..15, and
// the output selector), which are steady only when no other thread is writing.
// O(size). [with the object's lock]
inline tallybank_fault tallybank_invariant_fault_locked(const t_tallybank* x, bool whole,
                                                        tallybank_room_fn room = nullptr) {
    TB_ASSERT_LOCKED(x);
    const t_atom_long n = x->size;
    if (n < 1 || n > TALLYBANK_MAX_SLIDERS) return {"size outside 1..32767", 0, n};
    auto present = [&](const void* p, size_t elem) {
        return p && (!room || room(p, size_t(n) * elem));
    };
    if (!present(x->values, sizeof(double))) return {"values missing or short", 0, n};
    if (!present(x->peaks, sizeof(double))) return {"peaks missing or short", 0, n};
    if (!present(x->slider_marks, sizeof(int16_t))) return {"slider marks missing or short", 0, n};
    for (t_atom_long i = 0; i < n; i++) {
        const int16_t m = x->slider_marks[i];
        if (m < -15 || m > 15) return {"slider mark outside -15..15", i + 1, m};
    }
    if (!whole) return {};
    const int32_t style = tb_load(x->setstyle);
    if (style < TALLYBANK_STYLE_THIN_LINE || style > TALLYBANK_STYLE_REVERSE_LINE_SCROLL)
        return {"stored style outside 10..15", 0, style};
    if (!tb_load(x->out_selector)) return {"no output selector", 0, 0};
    return {};
}

// The same check for a box of the tallybank class, taking its lock: also a
// proof that no earlier step left the lock held. [takes the object's lock]
inline tallybank_fault tallybank_invariant_fault(t_object* box, bool whole,
                                                 tallybank_room_fn room = nullptr) {
    const auto* x = reinterpret_cast<const t_tallybank*>(box);
    norva::scoped_lock lock(x->mutex);
    return tallybank_invariant_fault_locked(x, whole, room);
}

// The check declared to the host (class_invariants): the fault above as one
// line, "slider mark outside -15..15: slider 3 (16)". [takes the object's lock]
long tallybank_invariants(t_object* box, long whole, char* text, long size);

#endif
