// The attributes every box class inherits (rectangle, size, value popup, style,
// parameter mode), the host's default style colours, and legacy defaults.
#include <cmath>
#include <cstddef>

#include "attr_support.h"

namespace norva::detail {

namespace {

t_symbol* sym(const char* s) { return gensym(s); }

// The size limit a class gives its boxes through the "min" of patching_size;
// widths and heights never go below it, nor below 0.
void box_minimum(t_object* x, double& min_w, double& min_h) {
    min_w = min_h = 0;
    Attribute* size = find_attr(x->cls, sym("patching_size"));
    const std::vector<t_atom>* m = attr_prop(size, sym("min"));
    if (m && m->size() >= 2) {
        min_w = atom_getfloat(&(*m)[0]);
        min_h = atom_getfloat(&(*m)[1]);
    }
    if (!(min_w > 0)) min_w = 0;
    if (!(min_h > 0)) min_h = 0;
}

double load_double(const double* p) {
    double v;
    __atomic_load(const_cast<double*>(p), &v, __ATOMIC_RELAXED);
    return v;
}
void store_double(double* p, double v) { __atomic_store(p, &v, __ATOMIC_RELAXED); }

// Writes the rectangle elements given (the first `n` of x, y, width, height).
// Each side is held between the class's minimum and the host's largest side,
// with one warning when a side was beyond the largest; a side that is not a
// number keeps the current one. Only the elements given are stored, so that a
// writer of the position never undoes a writer of the size.
void write_rect(t_object* x, long n, const double* v, int first) {
    t_rect* r = &reinterpret_cast<t_jbox*>(x)->patching_rect;
    double* field[4] = {&r->x, &r->y, &r->width, &r->height};
    double min_w, min_h;
    box_minimum(x, min_w, min_h);
    double asked[2] = {load_double(&r->width), load_double(&r->height)};
    double now[2] = {asked[0], asked[1]};
    bool beyond = false;
    for (long i = 0; i < n && first + i < 4; i++) {
        int k = first + int(i);
        double val = v[i];
        if (k >= 2) {
            if (std::isnan(val)) continue;
            asked[k - 2] = val;
            beyond = hold_to_largest_side(val) || beyond;
            const double min = k == 2 ? min_w : min_h;
            if (val < min) val = min;
            now[k - 2] = val;
        }
        store_double(field[k], val);
    }
    if (beyond) warn_size_clamped(x, asked[0], asked[1], now[0], now[1]);
}

t_err rect_set(t_object* x, t_object* attr, long ac, t_atom* av) {
    double v[4];
    long n = ac < 4 ? ac : 4;
    for (long i = 0; i < n; i++) v[i] = atom_getfloat(&av[i]);
    write_rect(x, n, v, 0);
    return NORVA_ERR_NONE;
}

t_err size_get(t_object* x, t_object* attr, long* ac, t_atom** av) {
    char alloc = 0;
    if (atom_alloc_array(2, ac, av, &alloc)) return NORVA_ERR_OUT_OF_MEM;
    const t_rect* r = &reinterpret_cast<t_jbox*>(x)->patching_rect;
    atom_setfloat(&(*av)[0], load_double(&r->width));
    atom_setfloat(&(*av)[1], load_double(&r->height));
    *ac = 2;
    return NORVA_ERR_NONE;
}

t_err size_set(t_object* x, t_object* attr, long ac, t_atom* av) {
    double v[2];
    long n = ac < 2 ? ac : 2;
    for (long i = 0; i < n; i++) v[i] = atom_getfloat(&av[i]);
    write_rect(x, n, v, 2);
    return NORVA_ERR_NONE;
}

// Parameter mode is the host's state, kept with the instance.
t_err param_enable_get(t_object* x, t_object* attr, long* ac, t_atom** av) {
    char alloc = 0;
    if (!x->impl) return NORVA_ERR_INVALID_PTR;
    if (atom_alloc(ac, av, &alloc)) return NORVA_ERR_OUT_OF_MEM;
    atom_setlong(&(*av)[0], x->impl->param_enabled.load() ? 1 : 0);
    *ac = 1;
    return NORVA_ERR_NONE;
}

t_err param_enable_set(t_object* x, t_object* attr, long ac, t_atom* av) {
    if (!x->impl) return NORVA_ERR_INVALID_PTR;
    if (ac < 1 || !av) return NORVA_ERR_BAD_ARG;  // "parameter_enable" alone keeps the mode
    x->impl->param_enabled.store(atom_getlong(&av[0]) != 0);
    return NORVA_ERR_NONE;
}

void add_props(t_class* c, const char* name, const char* label, const char* category,
               const char* style) {
    t_symbol* s = sym("symbol");
    class_attr_addattr_format(c, name, "label", s, 0, "s", gensym_tr(label));
    class_attr_addattr_format(c, name, "category", s, 0, "s", gensym_tr(category));
    if (style) class_attr_addattr_format(c, name, "style", s, 0, "s", sym(style));
}

void add(t_class* c, Attribute* a) {
    if (a) class_addattr(c, &a->ob);
}

}  // namespace

// The default style. A light grey ground with dark sliders reads well in a
// patch of mostly white boxes, and the orange element colour makes peak marks
// stand out from both.
bool default_style_colour(t_symbol* name, t_jrgba* out) {
    struct Entry {
        const char* name;
        t_jrgba colour;
    };
    static const Entry table[] = {
        {"bgcolor", {0.94, 0.94, 0.94, 1.0}},       // light grey ground
        {"color", {0.20, 0.22, 0.25, 1.0}},         // dark slate: sliders
        {"elementcolor", {0.95, 0.50, 0.10, 1.0}},  // orange: peaks
    };
    if (!name) return false;
    for (const Entry& e : table)
        if (gensym(e.name) == name) {
            *out = e.colour;
            return true;
        }
    return false;
}

void add_box_attributes(t_class* c) {
    t_symbol* f64 = sym("float64");
    add(c, attribute_make("patching_rect", f64, 4, long(offsetof(t_jbox, patching_rect)), nullptr,
                          rect_set));
    add_props(c, "patching_rect", "Patching Rectangle", "Position", nullptr);
    class_attr_addattr_parse(c, "patching_rect", "default", f64, 0, "0. 0. 100. 100.");
    class_attr_addattr_parse(c, "patching_rect", "save", sym("long"), 0, "1");

    add(c, attribute_make("patching_size", f64, 2, -1, size_get, size_set));
    add_props(c, "patching_size", "Patching Size", "Position", nullptr);

    add(c, attribute_make("valuepopup", sym("char"), 1, -1, nullptr, nullptr));
    add_props(c, "valuepopup", "Show Value Popup", "Behavior", "onoff");
    add(c, attribute_make("valuepopuplabel", sym("symbol"), 1, -1, nullptr, nullptr));
    add_props(c, "valuepopuplabel", "Value Popup Label", "Behavior", nullptr);

    add(c, attribute_make("style", sym("symbol"), 1, -1, nullptr, nullptr));
    add_props(c, "style", "Style", "Appearance", nullptr);

    add(c,
        attribute_make("parameter_enable", sym("long"), 1, -1, param_enable_get, param_enable_set));
    add_props(c, "parameter_enable", "Parameter Mode Enable", "Parameter", "onoff");
    class_attr_addattr_parse(c, "parameter_enable", "default", sym("long"), 0, "0");
    class_attr_addattr_parse(c, "parameter_enable", "save", sym("long"), 0, "1");
}

const std::vector<t_atom>* legacy_default_for(t_class* c, const Dictionary* d, const Attribute* a) {
    if (!c || !d || !a || !dictionary_is_legacy(d) || dictionary_has(d, a->name)) return nullptr;
    t_object* t = class_extra_lookup(c, sym("legacydefaults"));
    if (!t || t->cls != host_class("hashtab")) return nullptr;
    if (!reinterpret_cast<Hashtab*>(t)->map.count(a->name)) return nullptr;
    return attr_prop(a, sym("legacydefault"));
}

}  // namespace norva::detail

using namespace norva::detail;

t_err jbox_initclass(t_class* c, long flags) {
    if (!c) return NORVA_ERR_INVALID_PTR;
    c->is_box = true;
    c->box_flags = flags;
    add_box_attributes(c);
    return NORVA_ERR_NONE;
}

t_err jbox_processlegacydefaults(t_jbox* b, t_dictionary* d, long flags) {
    t_object* x = reinterpret_cast<t_object*>(b);
    const Dictionary* dict = reinterpret_cast<const Dictionary*>(d);
    if (!x || !x->cls || !dict || dict->ob.cls != host_class("dictionary"))
        return NORVA_ERR_INVALID_PTR;
    for (Attribute* a : std::vector<Attribute*>(x->cls->attrs)) {
        const std::vector<t_atom>* v = legacy_default_for(x->cls, dict, a);
        if (!v) continue;
        std::vector<t_atom> atoms = *v;
        attr_set_instance(x, a, long(atoms.size()), atoms.data());
    }
    return NORVA_ERR_NONE;
}
