// Atoms: setters, readers that never fail, and the scratch storage that
// outputs take through atom_dynamic_* (atom_alloc* live with the getters).
#include <cmath>
#include <limits>

#include "internal.h"

namespace {

// Truncation toward zero that stays defined for every double: NaN gives 0 and
// values beyond the 64-bit range saturate instead of overflowing the cast.
t_atom_long saturating_long(double f) {
    if (std::isnan(f)) return 0;
    constexpr double two63 = 9223372036854775808.0;  // 2^63, exact in a double
    if (f >= two63) return std::numeric_limits<t_atom_long>::max();
    if (f <= -two63) return std::numeric_limits<t_atom_long>::min();
    return static_cast<t_atom_long>(f);
}

// Largest atom count whose byte size fits the allocator's long.
constexpr long kMaxAtoms = std::numeric_limits<long>::max() / long(sizeof(t_atom));

}  // namespace

extern "C" {

t_err atom_setlong(t_atom* a, t_atom_long v) {
    if (!a) return NORVA_ERR_INVALID_PTR;
    a->type = ATOM_LONG;
    a->w.l = v;
    return NORVA_ERR_NONE;
}

t_err atom_setfloat(t_atom* a, double v) {
    if (!a) return NORVA_ERR_INVALID_PTR;
    a->type = ATOM_FLOAT;
    a->w.f = v;
    return NORVA_ERR_NONE;
}

t_err atom_setsym(t_atom* a, t_symbol* s) {
    if (!a) return NORVA_ERR_INVALID_PTR;
    a->type = ATOM_SYM;
    a->w.s = s ? s : gensym("");
    return NORVA_ERR_NONE;
}

t_err atom_setobj(t_atom* a, void* o) {
    if (!a) return NORVA_ERR_INVALID_PTR;
    a->type = ATOM_OBJ;
    a->w.o = static_cast<t_object*>(o);
    return NORVA_ERR_NONE;
}

t_atom_long atom_getlong(const t_atom* a) {
    if (!a) return 0;
    if (a->type == ATOM_LONG) return a->w.l;
    if (a->type == ATOM_FLOAT) return saturating_long(a->w.f);
    return 0;
}

t_atom_float atom_getfloat(const t_atom* a) {
    if (!a) return 0.0;
    if (a->type == ATOM_FLOAT) return a->w.f;
    if (a->type == ATOM_LONG) return static_cast<double>(a->w.l);
    return 0.0;
}

t_symbol* atom_getsym(const t_atom* a) {
    if (a && a->type == ATOM_SYM && a->w.s) return a->w.s;
    return gensym("");
}

void* atom_getobj(const t_atom* a) {
    if (a && a->type == ATOM_OBJ) return a->w.o;
    return nullptr;
}

long atom_gettype(const t_atom* a) { return a ? a->type : ATOM_NONE; }

t_atom* atom_dynamic_start(const t_atom* static_buf, long static_count, long needed) {
    if (needed <= static_count && static_buf) return const_cast<t_atom*>(static_buf);
    if (needed > kMaxAtoms) return nullptr;
    if (needed < 1) needed = 1;
    // Not cleared: the caller writes every atom it asked for before it reads
    // one, and clearing a bank's worth of atoms cost as much as filling them.
    return static_cast<t_atom*>(sysmem_newptr(needed * long(sizeof(t_atom))));
}

void atom_dynamic_end(const t_atom* static_buf, t_atom* p) {
    if (p && p != static_buf) sysmem_freeptr(p);
}

// atom_alloc and atom_alloc_array live with the host-integration calls
// (host_integration_api.cpp).

}  // extern "C"
