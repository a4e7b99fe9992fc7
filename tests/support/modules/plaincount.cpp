// A plain box for the validator's tests: a counter with one outlet and one
// saved attribute, declaring no presets, stored value, parameters, paint or
// touch, so that the validator must pass it with those checks skipped.
#include <cstddef>
#include <cstdint>

#include "norva.h"

namespace {

struct t_plaincount {
    t_object ob;  // must come first
    void* out;    // the one outlet: the count
    t_atom_long count;
    t_atom_long step;  // added by every bang; the attribute "step"
};

t_class* plaincount_class = nullptr;

t_plaincount* self(t_object* x) { return reinterpret_cast<t_plaincount*>(x); }

void* plaincount_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<t_plaincount*>(object_alloc(plaincount_class));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    x->count = 0;
    x->step = 1;
    attr_dictionary_process(x, d);
    return x;
}

void plaincount_free(t_object*) {}

// Counts wrap around instead of overflowing: any step may be set.
void plaincount_bang(t_object* x) {
    t_plaincount* p = self(x);
    const t_atom_long now = p->count;
    p->count = t_atom_long(uint64_t(p->count) + uint64_t(p->step));
    outlet_int(p->out, now);
}

void plaincount_int(t_object* x, t_atom_long n) {
    self(x)->count = n;
    outlet_int(self(x)->out, n);
}

void plaincount_reset(t_object* x) { self(x)->count = 0; }

}  // namespace

extern "C" NORVA_EXPORT void ext_main(void*) {
    t_class* c = class_new("plaincount", &plaincount_new, &plaincount_free,
                           long(sizeof(t_plaincount)), nullptr, SIG_VARIADIC);
    class_addmethod(c, reinterpret_cast<method>(&plaincount_bang), "bang", SIG_NONE);
    class_addmethod(c, reinterpret_cast<method>(&plaincount_int), "int", SIG_LONG);
    class_addmethod(c, reinterpret_cast<method>(&plaincount_reset), "reset", SIG_NONE);
    class_addattr(c, attr_offset_new("step", gensym("atom_long"), 0, nullptr, nullptr,
                                     long(offsetof(t_plaincount, step))));
    class_attr_addattr_parse(c, "step", "save", gensym("long"), 0, "1");
    plaincount_class = c;
    class_register(gensym("box"), c);
}
