// Outlets: creation, synchronous delivery to observers and connected inlets,
// and the guard that cuts a message loop before it exhausts the stack.
#include <algorithm>
#include <memory>

#include "internal.h"

using norva::ConsoleKind;
using norva::detail::Outlet;

namespace {

// Deliveries nested deeper than this on one thread are a loop. Each level
// costs a few stack frames of the handlers (an output may keep a large atom
// buffer on the stack), so the limit stays well inside a thread's stack even
// in sanitized builds.
constexpr int kMaxNesting = 128;

// The delivery state of one thread, reached once per send. Initial-exec:
// libnorva is linked by every program that uses it, never opened later, so
// its thread-locals need no lookup call on each access.
struct Delivery {
    int depth = 0;     // deliveries in progress on this thread
    bool cut = false;  // a loop was cut: drop all until the chain unwinds
};
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Delivery t_delivery;

struct NestingGuard {
    Delivery& d;
    explicit NestingGuard(Delivery& state) : d(state) { ++d.depth; }
    ~NestingGuard() {
        if (--d.depth == 0) d.cut = false;
    }
};

// Connected inlets, copied so that none of the owner's locks is held while
// the targets run (they may send back to the owner). Most outlets have few.
struct TargetCopy {
    static constexpr size_t kInline = 8;
    t_object* inline_targets[kInline];
    std::vector<t_object*> more;
    size_t count = 0;
    t_object* const* data() const { return more.empty() ? inline_targets : more.data(); }
};

// Copies the targets and finds the outlet's position (0 leftmost).
int snapshot(Outlet* o, TargetCopy& copy) {
    t_object_impl* impl = o->owner->impl;
    std::lock_guard<std::mutex> l(impl->mu);
    copy.count = o->targets.size();
    if (copy.count <= TargetCopy::kInline)
        std::copy(o->targets.begin(), o->targets.end(), copy.inline_targets);
    else
        copy.more = o->targets;
    return int(impl->outlets.size()) - 1 - o->creation_index;
}

void* send(void* p, t_symbol* sel, long ac, t_atom* av) {
    auto* o = static_cast<Outlet*>(p);
    if (!o || !o->owner || !o->owner->impl || !sel) return nullptr;
    if (!av) ac = 0;
    Delivery& d = t_delivery;
    if (d.cut) return nullptr;
    if (d.depth >= kMaxNesting) {
        d.cut = true;
        norva::detail::console(o->owner, ConsoleKind::error,
                               "stack overflow: a message loop was stopped");
        return nullptr;
    }
    const norva::HostEvents& ev = norva::detail::events();
    // Nothing to reach (an unconnected outlet, no observer): no copy, no lock.
    if (!ev.on_outlet && o->target_count.load(std::memory_order_acquire) == 0) return o;
    NestingGuard guard(d);
    try {
        TargetCopy targets;
        int index = snapshot(o, targets);
        if (ev.on_outlet) ev.on_outlet(o->owner, index, sel, ac, av);
        for (size_t i = 0; i < targets.count && !d.cut; i++)
            norva::detail::dispatch(targets.data()[i], sel, ac, av);
    } catch (...) {
        // An observer failed; the message is lost, the host goes on.
        return nullptr;
    }
    return d.cut ? nullptr : o;
}

t_symbol* sym_int() {
    static t_symbol* const s = gensym("int");
    return s;
}
t_symbol* sym_float() {
    static t_symbol* const s = gensym("float");
    return s;
}
t_symbol* sym_list() {
    static t_symbol* const s = gensym("list");
    return s;
}

}  // namespace

namespace norva::detail {

void disconnect_target(t_object* from, t_object* target) {
    if (!from || !from->impl) return;
    std::lock_guard<std::mutex> l(from->impl->mu);
    for (Outlet* o : from->impl->outlets) {
        o->targets.erase(std::remove(o->targets.begin(), o->targets.end(), target),
                         o->targets.end());
        o->target_count.store(o->targets.size(), std::memory_order_release);
    }
}

void free_outlets(t_object* x) {
    if (!x || !x->impl) return;
    std::vector<Outlet*> outlets;
    {
        std::lock_guard<std::mutex> l(x->impl->mu);
        outlets.swap(x->impl->outlets);
    }
    for (Outlet* o : outlets) delete o;
}

bool connect_outlet(t_object* from, int outlet, t_object* to) {
    if (!from || !from->impl || !to || outlet < 0) return false;
    std::lock_guard<std::mutex> l(from->impl->mu);
    auto& outlets = from->impl->outlets;
    if (outlet >= int(outlets.size())) return false;
    Outlet* o = outlets[outlets.size() - 1 - size_t(outlet)];  // 0 is the last created
    if (std::find(o->targets.begin(), o->targets.end(), to) == o->targets.end()) {
        o->targets.push_back(to);
        o->target_count.store(o->targets.size(), std::memory_order_release);
    }
    return true;
}

int count_outlets(t_object* x) {
    if (!x || !x->impl) return 0;
    std::lock_guard<std::mutex> l(x->impl->mu);
    return int(x->impl->outlets.size());
}

}  // namespace norva::detail

extern "C" {

void* outlet_new(void* x, const char* type) {
    auto* owner = static_cast<t_object*>(x);
    if (!owner || !owner->impl) return nullptr;
    try {
        std::lock_guard<std::mutex> l(owner->impl->mu);
        auto o = std::make_unique<Outlet>();
        o->owner = owner;
        o->creation_index = int(owner->impl->outlets.size());
        owner->impl->outlets.push_back(o.get());
        return o.release();
    } catch (...) {
        return nullptr;
    }
}

void* outlet_int(void* o, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    return send(o, sym_int(), 1, &a);
}

void* outlet_float(void* o, double f) {
    t_atom a;
    atom_setfloat(&a, f);
    return send(o, sym_float(), 1, &a);
}

void* outlet_list(void* o, t_symbol* s, long ac, t_atom* av) { return send(o, sym_list(), ac, av); }

void* outlet_anything(void* o, t_symbol* s, long ac, t_atom* av) {
    return send(o, s ? s : sym_list(), ac, av);
}

}  // extern "C"
