// Boxes that break the rules a module lives by, one fault each, for the
// validator's tests: built once per fault (CHEAT names it), each must fail
// the validator with its cause named. The class is otherwise sound: an
// outlet that echoes what arrives, a mutex guarding the value, a saved
// attribute.
#include <cstddef>

#include "norva.h"

#define CHEAT_NOLOOP 1   // answers every message with a console error, sends nothing
#define CHEAT_LOCKOUT 2  // sends while holding its own lock
#define CHEAT_CRASH 3    // crashes on a list
#define CHEAT_LEAK 4     // never frees its mutex
#define CHEAT_NOINLET 5  // never sets its first inlet

#ifndef CHEAT
#error "build with -DCHEAT=CHEAT_..."
#endif

namespace {

struct t_cheat {
    t_jbox box;  // must come first
    void* out;
    t_systhread_mutex mutex;
    t_atom_long value;  // guarded by mutex
    t_atom_long step;   // the attribute "step"
};

t_class* cheat_class = nullptr;

t_cheat* self(t_object* x) { return reinterpret_cast<t_cheat*>(x); }

void* cheat_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<t_cheat*>(object_alloc(cheat_class));
    if (!x) return nullptr;
    jbox_new(&x->box, 0, ac, av);
    if (CHEAT != CHEAT_NOINLET) x->box.first_inlet = x;
    systhread_mutex_new(&x->mutex, 0);
    x->out = outlet_new(x, nullptr);
    x->step = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void cheat_free(t_object* o) {
    t_cheat* x = self(o);
    if (CHEAT != CHEAT_LEAK) systhread_mutex_free(x->mutex);
    jbox_free(&x->box);
}

void cheat_send(t_cheat* x, t_atom_long v) {
    if (CHEAT == CHEAT_NOLOOP) {
        object_error(&x->box.ob, "busy");
        return;
    }
    systhread_mutex_lock(x->mutex);
    x->value = v + x->step;
    const t_atom_long now = x->value;
    if (CHEAT == CHEAT_LOCKOUT) {
        outlet_int(x->out, now);  // the fault: the lock is still held
        systhread_mutex_unlock(x->mutex);
        return;
    }
    systhread_mutex_unlock(x->mutex);
    outlet_int(x->out, now);
}

void cheat_bang(t_object* x) { cheat_send(self(x), 0); }
void cheat_int(t_object* x, t_atom_long n) { cheat_send(self(x), n); }
void cheat_list(t_object* x, t_symbol*, long ac, t_atom* av) {
    if (CHEAT == CHEAT_CRASH) __builtin_trap();
    cheat_send(self(x), ac > 0 ? atom_getlong(av) : 0);
}

}  // namespace

extern "C" NORVA_EXPORT void ext_main(void*) {
    t_class* c = class_new(CHEAT_NAME, &cheat_new, &cheat_free, long(sizeof(t_cheat)), nullptr,
                           SIG_VARIADIC);
    jbox_initclass(c, 0);
    class_addmethod(c, reinterpret_cast<method>(&cheat_bang), "bang", SIG_NONE);
    class_addmethod(c, reinterpret_cast<method>(&cheat_int), "int", SIG_LONG);
    class_addmethod(c, reinterpret_cast<method>(&cheat_list), "list", SIG_VARIADIC);
    class_addattr(c, attr_offset_new("step", gensym("atom_long"), 0, nullptr, nullptr,
                                     long(offsetof(t_cheat, step))));
    class_attr_addattr_parse(c, "step", "save", gensym("long"), 0, "1");
    cheat_class = c;
    class_register(gensym("box"), c);
}
