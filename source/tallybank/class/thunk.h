// Adapters that let handlers take the object record as t_tallybank* while the
// host calls them through its own exact function types: every handler is
// reached through a thunk whose type matches the trampoline's, so no call goes
// through a mismatched function type.
#ifndef TALLYBANK_THUNK_H
#define TALLYBANK_THUNK_H

#include "record/tallybank.h"

template <auto F>
struct tallybank_thunk;

template <class R, class... A, R (*F)(t_tallybank*, A...)>
struct tallybank_thunk<F> {
    static R call(t_object* o, A... a) { return F(reinterpret_cast<t_tallybank*>(o), a...); }
};

// The handler F as the host's untyped method.
#define TB_METHOD(f) reinterpret_cast<method>(&tallybank_thunk<&f>::call)
// The handler F as an attribute accessor or other typed callback.
#define TB_CALLBACK(f) (&tallybank_thunk<&f>::call)

#endif
