// Box headers: their creation, readiness, redraw requests, rectangle, and the
// inspector, which this host shows as console lines.
#include <cstdio>

#include "internal.h"

using norva::ConsoleKind;

namespace {

// The rectangle is written by attribute setters on one thread and read by
// paint and mouse code on another; each double is one relaxed atomic word.
double load(const double& field) {
    return std::atomic_ref<double>(const_cast<double&>(field)).load(std::memory_order_relaxed);
}
void store(double& field, double v) {
    std::atomic_ref<double>(field).store(v, std::memory_order_relaxed);
}

// The patching_rect the creation dictionary carries, if any.
bool dictionary_rect(long ac, t_atom* av, t_rect* out) {
    static t_symbol* const s_rect = gensym("patching_rect");
    t_class* dict_class = norva::detail::host_class("dictionary");
    for (long i = 0; av && i < ac; i++) {
        auto* o = static_cast<t_object*>(atom_getobj(av + i));
        if (!o || o->cls != dict_class) continue;
        auto* d = reinterpret_cast<norva::detail::Dictionary*>(o);
        bool found = false;
        for (auto& [key, atoms] : d->entries) {  // the last entry of a key wins
            if (key != s_rect || atoms.size() < 4) continue;
            *out = {atom_getfloat(&atoms[0]), atom_getfloat(&atoms[1]), atom_getfloat(&atoms[2]),
                    atom_getfloat(&atoms[3])};
            found = true;
        }
        return found;
    }
    return false;
}

std::string atom_text(const t_atom& a) {
    char buf[64];
    switch (a.type) {
        case ATOM_LONG:
            std::snprintf(buf, sizeof buf, "%lld", (long long)a.w.l);
            return buf;
        case ATOM_FLOAT:
            std::snprintf(buf, sizeof buf, "%.17g", a.w.f);
            return buf;
        case ATOM_SYM:
            return a.w.s ? a.w.s->name : "";
        case ATOM_OBJ:
            return "<object>";
        default:
            return "";
    }
}

}  // namespace

namespace norva::detail {

t_rect box_rect_load(t_object* x) {
    if (!x || !x->cls || !x->cls->is_box) return t_rect{0, 0, 0, 0};
    const t_rect& r = reinterpret_cast<t_jbox*>(x)->patching_rect;
    return t_rect{load(r.x), load(r.y), load(r.width), load(r.height)};
}

void box_rect_store(t_object* x, const t_rect& v) {
    if (!x || !x->cls || !x->cls->is_box) return;
    t_rect& r = reinterpret_cast<t_jbox*>(x)->patching_rect;
    store(r.x, v.x);
    store(r.y, v.y);
    store(r.width, v.width);
    store(r.height, v.height);
}

bool hold_to_largest_side(double& side) {
    constexpr double largest = double(NORVA_BOX_MAX_SIDE);
    if (!(side > largest)) return false;
    side = largest;
    return true;
}

void warn_size_clamped(t_object* x, double asked_w, double asked_h, double w, double h) {
    object_warn(x,
                "size %.10g x %.10g is beyond the largest box side, %d pixels; the box is now "
                "%.10g x %.10g",
                asked_w, asked_h, int(NORVA_BOX_MAX_SIDE), w, h);
}

}  // namespace norva::detail

extern "C" {

t_err jbox_new(t_jbox* b, long flags, long ac, t_atom* av) {
    if (!b || !b->ob.cls) return NORVA_ERR_INVALID_PTR;
    b->box_flags = flags;
    __atomic_store_n(&b->display_only, 0, __ATOMIC_RELAXED);
    t_rect r{0, 0, 0, 0};
    dictionary_rect(ac, av, &r);
    // Held quietly: the saved rectangle goes through its setter next, which
    // bounds it again and warns.
    if (!(r.width >= 0)) r.width = 0;
    if (!(r.height >= 0)) r.height = 0;
    norva::detail::hold_to_largest_side(r.width);
    norva::detail::hold_to_largest_side(r.height);
    // The rectangle is complete from here on, even before the saved
    // attributes are applied, so that nothing reads a half-made box.
    norva::detail::box_rect_store(&b->ob, r);
    return NORVA_ERR_NONE;
}

void jbox_ready(t_jbox* b) {
    if (b && b->ob.impl) b->ob.impl->ready.store(true);
}

void jbox_free(t_jbox* b) {
    if (b && b->ob.impl) b->ob.impl->ready.store(false);
}

void jbox_redraw(t_jbox* b) {
    if (!b || !b->ob.impl) return;
    // A load and a store, not a locked add: requests made at once on two
    // threads may count as one, but the count is never left at 0 after a
    // request, which is all a taker asks of it; every value message makes one.
    std::atomic<long>& n = b->ob.impl->redraw_requests;
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const norva::HostEvents& ev = norva::detail::events();
    try {
        if (ev.on_redraw) ev.on_redraw(&b->ob);
    } catch (...) {
        // The request is counted; the observer's failure is its own.
    }
}

t_err jbox_get_rect_for_view(t_object* box, t_object* view, t_rect* out) {
    if (!box || !out) return NORVA_ERR_INVALID_PTR;
    // This host shows every box at its patching rectangle in every view.
    *out = norva::detail::box_rect_load(box);
    return NORVA_ERR_NONE;
}

t_err jbox_notify(t_jbox* b, t_symbol* s, t_symbol* msg, void* sender, void* data) {
    return NORVA_ERR_NONE;
}

t_err inspector_open(t_object* x) {
    if (!x || !x->cls) return NORVA_ERR_INVALID_PTR;
    try {
        for (norva::detail::Attribute* a : x->cls->attrs) {
            std::vector<t_atom> value;
            if (norva::detail::attr_get_instance(x, a, value) != NORVA_ERR_NONE) continue;
            std::string line = a->name->name;
            for (const t_atom& v : value) line.append(" ").append(atom_text(v));
            norva::detail::console(x, ConsoleKind::post, line);
        }
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

}  // extern "C"
