// The host's side of presets, stored values, parameter mode and assistance, as
// Norva drives them, and the atom room that getters ask the host for.
#include <climits>
#include <cstring>

#include "internal.h"

using norva::detail::Attribute;
using norva::detail::Binbuf;

// ---- atom room -----------------------------------------------------------------

// The caller's atoms when *av already holds minsize, else fresh zeroed atoms
// from sysmem (*alloc 1, freed by whoever asked the getter). *ac becomes
// minsize, the count the getter fills. [any thread]
t_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc) {
    if (!ac || !av) return NORVA_ERR_INVALID_PTR;
    if (minsize < 0) return NORVA_ERR_BAD_ARG;
    if (alloc) *alloc = 0;
    if (*av && *ac >= minsize) {
        *ac = minsize;
        return NORVA_ERR_NONE;
    }
    if (minsize == 0) {
        *ac = 0;
        return NORVA_ERR_NONE;
    }
    if (minsize > LONG_MAX / long(sizeof(t_atom))) return NORVA_ERR_OUT_OF_MEM;
    auto* p = static_cast<t_atom*>(sysmem_newptrclear(minsize * long(sizeof(t_atom))));
    if (!p) return NORVA_ERR_OUT_OF_MEM;
    *av = p;
    *ac = minsize;
    if (alloc) *alloc = 1;
    return NORVA_ERR_NONE;
}

// The same for one atom, as attribute getters of single values use it. [any thread]
t_err atom_alloc(long* ac, t_atom** av, char* alloc) { return atom_alloc_array(1, ac, av, alloc); }

namespace norva {

// ---- presets -------------------------------------------------------------------

// Whatever was bound to "_preset" before the snapshot is bound again after it,
// unless the object rebound the symbol itself meanwhile. [main thread]
std::vector<Atoms> box_preset(t_object* box) {
    if (!box) return {};
    Binbuf* buf = detail::binbuf_create();
    if (!buf) return {};
    t_symbol* preset = gensym("_preset");
    void* previous = symbol_thing(preset);
    symbol_bind(preset, buf);
    send_message(box, gensym("preset"), 0, nullptr);
    if (symbol_unbind_if(preset, buf) && previous) symbol_bind(preset, previous);
    std::vector<Atoms> taken = detail::binbuf_take(buf);
    detail::binbuf_destroy(buf);
    return taken;
}

// ---- stored value ----------------------------------------------------------------

// The getter is offered no atoms, so whatever it returns is host room that is
// freed here. [any thread]
t_err box_getvalue(t_object* box, Atoms& out) {
    out.clear();
    auto fn = detail::private_method<getvalueof_fn>(box, "getvalueof");
    if (!fn) return NORVA_ERR_NOT_FOUND;
    long ac = 0;
    t_atom* av = nullptr;
    t_err r = fn(box, &ac, &av);
    if (av) {
        if (ac > 0) out.assign(av, av + ac);
        sysmem_freeptr(av);
    }
    return r;
}

// [any thread]
t_err box_setvalue(t_object* box, long ac, t_atom* av) {
    auto fn = detail::private_method<setvalueof_fn>(box, "setvalueof");
    if (!fn) return NORVA_ERR_NOT_FOUND;
    return fn(box, ac, av);
}

// ---- parameter mode --------------------------------------------------------------

// Through the inherited attribute, whose setter switches the host's parameter
// state before the attribute-changed notification reaches the object's
// "notify". [main thread]
t_err param_enable(t_object* box, bool on) {
    if (!box || !box->cls) return NORVA_ERR_INVALID_PTR;
    Attribute* a = detail::find_attr(box->cls, gensym("parameter_enable"));
    if (!a) return NORVA_ERR_NOT_FOUND;
    t_atom v{};
    atom_setlong(&v, on ? 1 : 0);
    return detail::attr_set_instance(box, a, 1, &v);
}

// NORVA_ERR_NOT_FOUND while the box is not a parameter. [any thread]
t_err param_type(t_object* box, long& type) {
    long ac = 1;
    t_atom a{};
    t_err r = object_parameter_getinfo(box, PARAM_ITEM_TYPE, &ac, &a);
    if (r == NORVA_ERR_NONE) type = long(atom_getlong(&a));
    return r;
}

namespace {
const t_param_mapping* mapping_of(t_object* box) {
    if (!box || !box->cls || !box->cls->param) return nullptr;
    return &*box->cls->param;
}
}  // namespace

// Through the class's mapping callbacks; NORVA_ERR_NOT_FOUND for a class that
// registered none. [not with the object's lock]
t_err param_getrange(t_object* box, double& lo, double& hi) {
    const t_param_mapping* m = mapping_of(box);
    if (!m || !m->getrange) return NORVA_ERR_NOT_FOUND;
    return m->getrange(box, &lo, &hi);
}

// [not with the object's lock]
t_err param_setrange(t_object* box, double lo, double hi) {
    const t_param_mapping* m = mapping_of(box);
    if (!m || !m->setrange) return NORVA_ERR_NOT_FOUND;
    return m->setrange(box, lo, hi);
}

// [not with the object's lock]
t_err param_is_single(t_object* box, bool& single) {
    const t_param_mapping* m = mapping_of(box);
    if (!m || !m->is_single) return NORVA_ERR_NOT_FOUND;
    single = m->is_single(box) != 0;
    return NORVA_ERR_NONE;
}

// ---- assistance ------------------------------------------------------------------

// The buffer starts filled with a byte no text ends in, so that a handler that
// wrote nothing, and one that wrote an empty text, can be told apart; the text
// is read only up to the buffer's end, terminated or not. [main thread]
std::string box_assist(t_object* box, long kind, long index, bool& wrote) {
    wrote = false;
    auto fn = detail::private_method<assist_fn>(box, "assist");
    if (!fn) return {};
    const unsigned char fill = 0xA5;
    char text[NORVA_ASSIST_SIZE];
    std::memset(text, fill, sizeof text);
    fn(box, box, kind, index, text);
    for (unsigned char c : text) {
        if (c != fill) {
            wrote = true;
            break;
        }
    }
    if (!wrote) return {};
    try {
        return std::string(text, strnlen(text, sizeof text));
    } catch (...) {
        wrote = false;
        return {};
    }
}

}  // namespace norva
