// A Norva module for the bridge's tests alone: on "go" it sends a value, an
// error and a redraw request from a thread of its own, joined before "go"
// returns, as a module with a worker thread would; the bridge must hold them
// for Pd's thread.
#include <thread>

#include "norva.h"

namespace {

t_class* probe_class = nullptr;

struct t_probe {
    t_jbox box;
    void* outlet;
};

void* probe_new(t_symbol*, long argc, t_atom* argv) {
    auto* x = static_cast<t_probe*>(object_alloc(probe_class));
    if (!x) return nullptr;
    jbox_new(&x->box, 0, argc, argv);
    x->outlet = outlet_new(x, nullptr);
    x->box.first_inlet = x;
    jbox_ready(&x->box);
    return x;
}

void probe_free(t_object* x) { jbox_free(reinterpret_cast<t_jbox*>(x)); }

void probe_go(t_object* o) {
    auto* x = reinterpret_cast<t_probe*>(o);
    std::thread worker([x] {
        outlet_int(x->outlet, 1);
        object_error(&x->box.ob, "from a thread");
        jbox_redraw(&x->box);
    });
    worker.join();
}

}  // namespace

extern "C" NORVA_EXPORT void ext_main(void*) {
    t_class* c = class_new("norva_threadprobe", &probe_new, &probe_free, long(sizeof(t_probe)),
                           nullptr, SIG_VARIADIC);
    jbox_initclass(c, 0);
    class_addmethod(c, reinterpret_cast<method>(&probe_go), "go", SIG_NONE);
    probe_class = c;
    class_register(gensym("box"), c);
}
