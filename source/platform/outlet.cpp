// Outlets: creation, connections, synchronous delivery to observers and
// connected inlets, and the guard that cuts a chain of messages, looping or
// only deep, before it exhausts the stack.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "internal.h"

using norva::ConsoleKind;
using norva::detail::Outlet;

namespace {

// Deliveries nested deeper than this on one thread are stopped. Each level
// costs a few stack frames of the handlers (an output may keep a large atom
// buffer on the stack), so the limit stays well inside a thread's stack even
// in sanitized builds.
constexpr int kMaxNesting = 128;

struct NestingGuard;

// The delivery state of one thread, reached once per send. Initial-exec:
// libnorva is linked by every program that uses it, never opened later, so
// its thread-locals need no lookup call on each access.
struct Delivery {
    int depth = 0;     // deliveries in progress on this thread
    bool cut = false;  // a chain was cut: drop all until it unwinds
    const NestingGuard* innermost = nullptr;
};
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Delivery t_delivery;

// One delivery in progress, on the stack of its send. The guards link
// outwards, so the outlets in progress can be told at the cut without
// keeping a list in the thread's state.
struct NestingGuard {
    Delivery& d;
    const Outlet* outlet;
    const NestingGuard* outer;
    NestingGuard(Delivery& state, const Outlet* o) : d(state), outlet(o), outer(state.innermost) {
        ++d.depth;
        d.innermost = this;
    }
    ~NestingGuard() {
        d.innermost = outer;
        if (--d.depth == 0) d.cut = false;
    }
};

// Whether the outlet is already sending on this thread: its message came back
// to it, a loop. A chain of distinct outlets, however long, is only deep.
// Walks at most kMaxNesting guards, once per cut.
bool sending_already(const Delivery& d, const Outlet* o) {
    for (const NestingGuard* g = d.innermost; g; g = g->outer)
        if (g->outlet == o) return true;
    return false;
}

// Stops the chain at the bound, saying whether it looped or was only deep.
void cut(Delivery& d, Outlet* o) {
    d.cut = true;
    try {
        const bool loop = sending_already(d, o);
        if (loop) norva::detail::count_loop_cut();
        std::string text = loop ? "stack overflow: a message loop was stopped"
                                : "a chain of messages deeper than " + std::to_string(kMaxNesting) +
                                      " was stopped";
        norva::detail::console(o->owner, ConsoleKind::error, text);
    } catch (...) {
        // No memory for the text: the chain is stopped all the same.
    }
}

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
        cut(d, o);
        return nullptr;
    }
    const norva::HostEvents& ev = norva::detail::events();
    // Nothing to reach (an unconnected outlet, no observer): no copy, no lock.
    if (!ev.on_outlet && o->target_count.load(std::memory_order_acquire) == 0) return o;
    NestingGuard guard(d, o);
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

// Other objects' records visited by frees, for free_visits.
std::atomic<long> g_free_visits{0};

// Takes `target` out of the outlet's targets. O(the outlet's fan-out), as
// one send from it is.
void drop_target(Outlet* o, t_object* target) {
    std::lock_guard<std::mutex> l(o->owner->impl->mu);
    o->targets.erase(std::remove(o->targets.begin(), o->targets.end(), target), o->targets.end());
    o->target_count.store(o->targets.size(), std::memory_order_release);
}

void drop_incoming(t_object* target, Outlet* o) {
    std::lock_guard<std::mutex> l(target->impl->mu);
    target->impl->incoming.erase(o);
}

}  // namespace

namespace norva::detail {

long free_visits() { return g_free_visits.load(std::memory_order_relaxed); }

void free_outlets(t_object* x) {
    if (!x || !x->impl) return;
    std::unordered_set<Outlet*> incoming;
    std::vector<Outlet*> outlets;
    {
        std::lock_guard<std::mutex> l(x->impl->mu);
        incoming.swap(x->impl->incoming);
        outlets.swap(x->impl->outlets);
    }
    // First the connections into it: no message sent after this reaches the
    // record. Every outlet listed belongs to a live object, since a free
    // takes its outlets out of their targets' lists before deleting them.
    for (Outlet* from : incoming) {
        if (from->owner != x) g_free_visits.fetch_add(1, std::memory_order_relaxed);
        drop_target(from, x);
    }
    for (Outlet* o : outlets) {
        std::vector<t_object*> targets;
        {
            std::lock_guard<std::mutex> l(x->impl->mu);
            targets.swap(o->targets);
            o->target_count.store(0, std::memory_order_release);
        }
        for (t_object* t : targets) {
            if (t == x) continue;  // its own list is gone already
            g_free_visits.fetch_add(1, std::memory_order_relaxed);
            drop_incoming(t, o);
        }
        delete o;
        count_live(LiveKind::outlet, -1);
    }
}

bool connect_outlet(t_object* from, int outlet, t_object* to) {
    if (!from || !from->impl || !to || !to->impl || outlet < 0) return false;
    Outlet* o;
    {
        std::lock_guard<std::mutex> l(from->impl->mu);
        auto& outlets = from->impl->outlets;
        if (outlet >= int(outlets.size())) return false;
        o = outlets[outlets.size() - 1 - size_t(outlet)];  // 0 is the last created
        if (std::find(o->targets.begin(), o->targets.end(), to) != o->targets.end()) return true;
    }
    // The target's end first, so that no message goes through a connection
    // that then fails to be made; either allocation failing leaves neither end.
    {
        std::lock_guard<std::mutex> l(to->impl->mu);
        to->impl->incoming.insert(o);
    }
    try {
        std::lock_guard<std::mutex> l(from->impl->mu);
        o->targets.push_back(to);
        o->target_count.store(o->targets.size(), std::memory_order_release);
    } catch (...) {
        drop_incoming(to, o);
        throw;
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
        norva::detail::count_live(norva::detail::LiveKind::outlet, 1);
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
