// The invariants of a tallybank box, read from its record under its lock: the
// bank's size and arrays, the marks and the style, and the clip rule audited
// on every value a step changed.
#include "record/invariants.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "validator.h"

namespace validate {

namespace {

t_tallybank* record(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

// The lock is taken the way the module takes it, so a reader here also
// proves that nothing was left locked by the step before.
template <class F>
auto locked(t_object* box, F f) {
    t_tallybank* x = record(box);
    norva::scoped_lock lock(x->mutex);
    return f(x);
}

// An array from the host allocator with room for `bytes` bytes.
bool has_room(const void* p, size_t bytes) {
    return p && malloc_usable_size(const_cast<void*>(p)) >= bytes;
}

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool record_known(t_class* c) {
    t_symbol* n = c ? class_nameget(c) : nullptr;
    return n && std::strcmp(n->name, "tallybank") == 0;
}

std::string record_fault(t_object* box, bool whole) {
    if (!box || !record_known(box->cls)) return "";
    const tallybank_fault f = tallybank_invariant_fault(box, whole, has_room);
    if (!f.what) return "";
    std::ostringstream o;
    o << f.what;
    if (f.slider) o << ": slider " << f.slider;
    o << " (" << f.value << ")";
    return o.str();
}

Snapshot snapshot(t_object* box) {
    if (!box || !record_known(box->cls)) return {};
    return locked(box, [](t_tallybank* x) {
        Snapshot s;
        s.size = long(x->size);
        if (x->values) s.values.assign(x->values, x->values + x->size);
        return s;
    });
}

std::string clip_fault(t_object* box, const Snapshot& before) {
    if (!box || !record_known(box->cls)) return "";
    t_tallybank* x = record(box);
    // The range the step left is the one its stores were clipped to; a step
    // that moves the range re-clips every value into the new one.
    const double a = tb_load(x->setminmax[0]), b = tb_load(x->setminmax[1]);
    if (std::isnan(a) || std::isnan(b)) return "";
    const double lo = std::min(a, b), hi = std::max(a, b);
    return locked(box, [&](t_tallybank* r) -> std::string {
        const long n = std::min(long(r->size), before.size);
        for (long i = 0; i < n; i++) {
            const double v = r->values[i];
            if (same_double(v, before.values[size_t(i)])) continue;
            if (!(v >= lo && v <= hi)) {
                std::ostringstream o;
                o << "slider " << i + 1 << " became " << v << ", outside the range " << a << " "
                  << b;
                return o.str();
            }
        }
        return "";
    });
}

norva::Atoms stored_value(t_object* box) {
    norva::Atoms out;
    norva::box_getvalue(box, out);
    return out;
}

void keep_paintable(t_object* box) {
    const t_rect r = norva::box_rect(box);
    const double w = std::isfinite(r.width) ? r.width : 20,
                 h = std::isfinite(r.height) ? r.height : 20;
    if (w > 1500 || h > 1500)
        norva::box_propose_size(box, std::min(w, 1500.0), std::min(h, 1500.0));
}

bool same_atoms(const norva::Atoms& a, const norva::Atoms& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].type != b[i].type) return false;
        switch (a[i].type) {
            case ATOM_LONG:
                if (a[i].w.l != b[i].w.l) return false;
                break;
            case ATOM_FLOAT:
                if (!same_double(a[i].w.f, b[i].w.f)) return false;
                break;
            case ATOM_SYM:
                if (a[i].w.s != b[i].w.s) return false;
                break;
            case ATOM_OBJ:
                if (a[i].w.o != b[i].w.o) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

std::string atoms_text(const norva::Atoms& a, size_t max_atoms) {
    std::ostringstream o;
    for (size_t i = 0; i < a.size() && i < max_atoms; i++) {
        if (i) o << ' ';
        switch (a[i].type) {
            case ATOM_LONG:
                o << a[i].w.l;
                break;
            case ATOM_FLOAT:
                o << std::setprecision(17) << a[i].w.f
                  << (a[i].w.f == std::floor(a[i].w.f) ? "." : "");
                break;
            case ATOM_SYM:
                o << '"' << (a[i].w.s ? a[i].w.s->name : "") << '"';
                break;
            case ATOM_OBJ:
                o << "<object>";
                break;
            default:
                o << "<none>";
                break;
        }
    }
    if (a.size() > max_atoms) o << " ... (" << a.size() << " atoms)";
    return o.str();
}

}  // namespace validate
