// Attribute objects and their registration on classes: properties, sticky
// categories, clip filters, style colours, aliases and clones. Setting and
// getting attribute values of instances is in attr_value.cpp.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "attr_support.h"

namespace norva::detail {

namespace {

t_symbol* sym_alias() {
    static t_symbol* s = gensym("alias");
    return s;
}

// The host classes answer "getname", "gettype" and "setname" themselves.
t_class* holder_class() {
    static t_class* c = host_class("holder");
    return c;
}

// Turns an object handle back into its Attribute, or null when it is null or of another class. The
// class test must come before the cast, and the cast relies on ob sitting at the very start of
// Attribute.
Attribute* as_attribute(t_object* o) {
    if (!o || o->cls != attribute_class()) return nullptr;
    return reinterpret_cast<Attribute*>(o);
}

// One atom per format character: "s" a t_symbol*, "l" a C long, "d" a double.
// Unknown characters end the list, so a bad format never reads stray varargs.
std::vector<t_atom> atoms_from_format(const char* fmt, va_list ap) {
    std::vector<t_atom> out;
    // A null format reads as an empty one and gives an empty list.
    for (const char* p = fmt ? fmt : ""; *p; p++) {
        t_atom a{};
        if (*p == 's') {
            t_symbol* s = va_arg(ap, t_symbol*);
            atom_setsym(&a, s ? s : gensym(""));
        } else if (*p == 'l') {
            // Varargs do not convert, so a caller has to pass a real long here: a plain literal 1
            // needs a cast or an L suffix.
            atom_setlong(&a, va_arg(ap, long));
        } else if (*p == 'd') {
            atom_setfloat(&a, va_arg(ap, double));
        } else {
            break;
        }
        out.push_back(a);
    }
    return out;
}

// True for digits with an optional sign, such as "12" or "-3". An empty string and a lone sign are
// refused by the length test before the loop.
bool is_integer_text(const std::string& w) {
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i >= w.size()) return false;
    for (; i < w.size(); i++)
        if (w[i] < '0' || w[i] > '9') return false;
    return true;
}

// Digits with a '.' and/or an exponent, optionally signed: "0.5", "-2.", ".25", "1e3".
bool is_decimal_text(const std::string& w) {
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    size_t digits = 0;
    bool dot = false, exp = false;
    for (; i < w.size() && ((w[i] >= '0' && w[i] <= '9') || w[i] == '.'); i++) {
        if (w[i] == '.') {
            if (dot) return false;
            dot = true;
        } else {
            digits++;
        }
    }
    // Refuses ".", "-" and ordinary words, which have no digit before any exponent.
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        exp = true;
        i++;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
        size_t start = i;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9') i++;
        // An exponent needs a digit of its own, so "1e" and "1e+" are not numbers and end up as
        // symbols.
        if (i == start) return false;
    }
    // Anything left over, as in "1.5x", disqualifies the word. Plain digits such as "12" are
    // refused too, since they belong to is_integer_text.
    return i == w.size() && (dot || exp);
}

// One word of property text. The quoted flag lets parse_typed_atoms keep "12" in quotes as a
// symbol instead of a number.
struct Token {
    std::string text;
    bool quoted;
};

// Splits at blanks, tabs and line ends. A quote groups words only at the start of a token: inside
// a word it is an ordinary character. Null text gives no tokens, while a pair of quotes with
// nothing between gives one empty token.
std::vector<Token> split_text(const char* text) {
    std::vector<Token> out;
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        Token t{"", false};
        if (*p == '"') {
            t.quoted = true;
            for (p++; *p && *p != '"'; p++) {
                // A backslash is dropped only before a quote or another backslash; before other
                // characters it stays in the text.
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) p++;
                t.text += *p;
            }
            // A missing closing quote is tolerated: the token then runs to the end of the text,
            // and p must not step past the terminator.
            if (*p == '"') p++;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') t.text += *p++;
        }
        out.push_back(t);
    }
    return out;
}

// What numbers in property text become: integer and real force one atom type, symbol keeps each
// word as text, and any lets the spelling of the number decide.
enum class PropKind { integer, real, symbol, any };

PropKind prop_kind(t_symbol* type) {
    switch (type_kind(type)) {
        case FieldKind::i64:
        case FieldKind::i32:
        case FieldKind::i8:
            return PropKind::integer;
        case FieldKind::f64:
        case FieldKind::f32:
            return PropKind::real;
        case FieldKind::symbol:
            return PropKind::symbol;
        case FieldKind::none:
            break;
    }
    return PropKind::any;
}

// Null for a null class, a null name or an unknown attribute alike, so the callers below answer
// all three with NORVA_ERR_NOT_FOUND.
Attribute* class_attr(t_class* c, const char* name) {
    return (c && name) ? find_attr(c, gensym(name)) : nullptr;
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------

const std::vector<t_atom>* attr_prop(const Attribute* a, t_symbol* prop) {
    // Names are compared by symbol pointer, so prop has to come from gensym. The result points
    // into the attribute's own list; do not hold it across attr_prop_set, which may replace the
    // value or grow the list.
    if (!a) return nullptr;
    for (auto& p : a->props)
        if (p.first == prop) return &p.second;
    return nullptr;
}

// The fallback covers a property that is absent or empty. One that holds a symbol gives 0 instead,
// because atom_getlong reads non-numbers as 0.
t_atom_long attr_prop_long(const Attribute* a, t_symbol* prop, t_atom_long fallback) {
    const std::vector<t_atom>* v = attr_prop(a, prop);
    if (!v || v->empty()) return fallback;
    return atom_getlong(&(*v)[0]);
}

// Keeps one entry per property name: an existing value is replaced in its place, a new name goes
// to the end.
void attr_prop_set(Attribute* a, t_symbol* prop, std::vector<t_atom> value) {
    for (auto& p : a->props)
        if (p.first == prop) {
            p.second = std::move(value);
            return;
        }
    a->props.emplace_back(prop, std::move(value));
}

// Reads text into atoms under the wanted type. For the text 1 2.7 x, an integer type gives 1, 2
// and the symbol x; a real type gives 1.0, 2.7 and x; any other non-symbol type gives the integer
// 1, the float 2.7 and x. Words that are not numbers become symbols under each type.
std::vector<t_atom> parse_typed_atoms(const char* text, t_symbol* type) {
    PropKind kind = prop_kind(type);
    std::vector<t_atom> out;
    for (const Token& t : split_text(text)) {
        t_atom a{};
        bool number = !t.quoted && !t.text.empty();
        bool integer = number && is_integer_text(t.text);
        bool decimal = number && !integer && is_decimal_text(t.text);
        if (kind == PropKind::symbol || !(integer || decimal)) {
            atom_setsym(&a, gensym(t.text.c_str()));
        } else if (kind == PropKind::real || (kind == PropKind::any && decimal)) {
            atom_setfloat(&a, std::strtod(t.text.c_str(), nullptr));
        } else if (integer) {
            atom_setlong(&a, std::strtoll(t.text.c_str(), nullptr, 10));
        } else {
            // A decimal for an integer type goes through a float atom, so that atom_getlong does
            // the conversion: "-2.7" gives -2, and "1e30" saturates at the largest long instead of
            // overflowing a cast.
            t_atom f{};
            atom_setfloat(&f, std::strtod(t.text.c_str(), nullptr));
            atom_setlong(&a, atom_getlong(&f));  // truncated toward zero
        }
        out.push_back(a);
    }
    return out;
}

// Finds the attribute that a stands in for. The alias_of field wins over an "alias" property, and
// the target is looked up by name at each call, so a target replaced later is still found. Only
// one step is followed: an alias of an alias gives the middle one.
Attribute* alias_target(t_class* c, const Attribute* a) {
    if (!c || !a) return nullptr;
    t_symbol* target = a->alias_of;
    if (!target) {
        const std::vector<t_atom>* v = attr_prop(a, sym_alias());
        if (v && !v->empty() && (*v)[0].type == ATOM_SYM) target = (*v)[0].w.s;
    }
    // An attribute that names itself counts as having no target, which keeps callers from being
    // sent back to where they started.
    if (!target || target == a->name) return nullptr;
    return find_attr(c, target);
}

// Unlike alias_target, this is also true for an alias whose target is not registered on the class,
// and for an attribute with a nonzero "obsolete" property.
bool attr_is_stand_in(t_class* c, const Attribute* a) {
    static t_symbol* s_obsolete = gensym("obsolete");
    return alias_target(c, a) || a->alias_of || attr_prop(a, sym_alias()) ||
           attr_prop_long(a, s_obsolete, 0) != 0;
}

t_class* attribute_class() {
    static t_class* c = host_class("attribute");
    return c;
}

// Common maker for all attributes here; it leaves flags to the caller and registers nothing. A
// null type becomes "atom" and a count below 1 becomes 1. Null comes back for a missing or empty
// name, or when memory runs out.
Attribute* attribute_make(const char* name, t_symbol* type, long count, long offset,
                          attr_getter get, attr_setter set) {
    if (!name || !*name) return nullptr;
    Attribute* a = new (std::nothrow) Attribute();
    if (!a) return nullptr;
    a->ob.cls = attribute_class();
    a->ob.impl = nullptr;
    a->name = gensym(name);
    a->type = type ? type : gensym("atom");
    a->count = count < 1 ? 1 : count;
    a->offset = offset;
    a->get = get;
    a->set = set;
    return a;
}

Attribute* find_attr(t_class* c, t_symbol* name) {
    if (!c || !name) return nullptr;
    auto it = c->attr_by_name.find(name);
    return it == c->attr_by_name.end() ? nullptr : it->second;
}

}  // namespace norva::detail

using namespace norva::detail;

// ---- making attributes --------------------------------------------------------

t_object* attr_offset_new(const char* name, t_symbol* type, long flags, attr_getter get,
                          attr_setter set, long offset) {
    return attr_offset_array_new(name, type, 1, flags, get, set, 0, offset);
}

t_object* attr_offset_array_new(const char* name, t_symbol* type, long maxcount, long flags,
                                attr_getter get, attr_setter set, long count_offset, long offset) {
    // Negative offsets are refused because -1 is what attribute_new and the style aliases pass for
    // an attribute with no field offset.
    if (offset < 0) return nullptr;
    Attribute* a = attribute_make(name, type, maxcount, offset, get, set);
    if (!a) return nullptr;
    a->flags = flags;
    return &a->ob;
}

t_object* attribute_new(const char* name, t_symbol* type, long flags, attr_getter get,
                        attr_setter set) {
    Attribute* a = attribute_make(name, type, 1, -1, get, set);
    if (!a) return nullptr;
    a->flags = flags;
    return &a->ob;
}

// Makes a ValueHolder, not an Attribute: it carries a value for class_sticky, whose entries
// class_addattr copies from. Handing it to class_addattr as an attribute fails, since as_attribute
// checks the class.
t_object* attribute_new_format(const char* name, t_symbol* type, long flags, const char* fmt, ...) {
    if (!name) return nullptr;
    ValueHolder* h = new (std::nothrow) ValueHolder();
    if (!h) return nullptr;
    h->ob.cls = holder_class();
    h->ob.impl = nullptr;
    h->name = gensym(name);
    va_list ap;
    va_start(ap, fmt);
    h->value = atoms_from_format(fmt, ap);
    va_end(ap);
    return &h->ob;
}

// Registers the attribute after filling in the class's current sticky values. These are copied at
// this moment, so class_sticky must come before the attributes it is meant for, and clearing it
// later leaves them as they are.
t_err class_addattr(t_class* c, t_object* attr) {
    Attribute* a = as_attribute(attr);
    if (!c || !a) return NORVA_ERR_INVALID_PTR;
    // Sticky values fill only what the attribute does not say itself.
    for (auto& [prop, holder] : c->sticky) {
        if (!holder || holder->cls != holder_class() || attr_prop(a, prop)) continue;
        attr_prop_set(a, prop, reinterpret_cast<ValueHolder*>(holder)->value);
    }
    // A second attribute of the same name takes over the first one's position in attrs, so the
    // order of the list holds. The list and the name map must change together, as they point to
    // the same objects.
    auto it = c->attr_by_name.find(a->name);
    if (it != c->attr_by_name.end()) {
        // The replaced attribute stays allocated: the module may still hold it.
        for (auto& slot : c->attrs)
            if (slot == it->second) slot = a;
        it->second = a;
    } else {
        c->attrs.push_back(a);
        c->attr_by_name[a->name] = a;
    }
    return NORVA_ERR_NONE;
}

t_object* class_attr_get(t_class* c, t_symbol* name) {
    Attribute* a = find_attr(c, name);
    return a ? &a->ob : nullptr;
}

// ---- properties ---------------------------------------------------------------

t_err class_attr_addattr_atoms(t_class* c, const char* attrname, const char* propname,
                               t_symbol* type, long flags, long ac, t_atom* av) {
    Attribute* a = class_attr(c, attrname);
    if (!a) return NORVA_ERR_NOT_FOUND;
    // An empty list is allowed even with a null av. It still replaces an earlier value, and
    // attr_prop_long then returns its fallback.
    if (!propname || ac < 0 || (ac > 0 && !av)) return NORVA_ERR_BAD_ARG;
    attr_prop_set(a, gensym(propname), std::vector<t_atom>(av, av + ac));
    return NORVA_ERR_NONE;
}

t_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                               t_symbol* type, long flags, const char* text) {
    Attribute* a = class_attr(c, attrname);
    if (!a) return NORVA_ERR_NOT_FOUND;
    if (!propname) return NORVA_ERR_BAD_ARG;
    attr_prop_set(a, gensym(propname), parse_typed_atoms(text, type));
    return NORVA_ERR_NONE;
}

t_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                t_symbol* type, long flags, const char* fmt, ...) {
    Attribute* a = class_attr(c, attrname);
    if (!a) return NORVA_ERR_NOT_FOUND;
    if (!propname) return NORVA_ERR_BAD_ARG;
    va_list ap;
    va_start(ap, fmt);
    std::vector<t_atom> v = atoms_from_format(fmt, ap);
    va_end(ap);
    attr_prop_set(a, gensym(propname), std::move(v));
    return NORVA_ERR_NONE;
}

// Stores the pointer, not a copy, so the holder has to stay allocated while the entry is in place.
// A second call with the same property name replaces the first.
t_err class_sticky(t_class* c, t_symbol* stickyname, t_symbol* s, t_object* attr) {
    if (!c || !s || !attr) return NORVA_ERR_INVALID_PTR;
    for (auto& entry : c->sticky)
        if (entry.first == s) {
            entry.second = attr;
            return NORVA_ERR_NONE;
        }
    c->sticky.emplace_back(s, attr);
    return NORVA_ERR_NONE;
}

t_err class_sticky_clear(t_class* c, t_symbol* stickyname, t_symbol* s) {
    if (!c) return NORVA_ERR_INVALID_PTR;
    // A null s removes all entries. After an erase the next entry slides into slot i, so i steps
    // back; at 0 it wraps around and the loop's increment brings it to 0 again.
    for (size_t i = 0; i < c->sticky.size(); i++)
        if (!s || c->sticky[i].first == s) c->sticky.erase(c->sticky.begin() + long(i--));
    return NORVA_ERR_NONE;
}

t_err attr_addfilter_clip(t_object* attr, double min, double max, long usemin, long usemax) {
    Attribute* a = as_attribute(attr);
    if (!a) return NORVA_ERR_INVALID_PTR;
    // NaN is refused only for a bound in use, as no value compares with it; an unused bound may
    // hold anything.
    if ((usemin && std::isnan(min)) || (usemax && std::isnan(max))) return NORVA_ERR_BAD_ARG;
    // With both use flags zero, this call switches an earlier clip filter off.
    a->clip = usemin || usemax;
    a->clip_min = min;
    a->clip_max = max;
    a->use_min = usemin != 0;
    a->use_max = usemax != 0;
    return NORVA_ERR_NONE;
}

// ---- style colours and aliases ----------------------------------------------

t_err class_attr_setstyle(t_class* c, const char* name) {
    Attribute* a = class_attr(c, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    a->style = true;
    return NORVA_ERR_NONE;
}

t_err class_attr_stylemap(t_class* c, const char* name, const char* mapname) {
    Attribute* a = class_attr(c, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    if (!mapname) return NORVA_ERR_BAD_ARG;
    a->style_map = gensym(mapname);
    return NORVA_ERR_NONE;
}

// Old and new aliases alike take colours as 0..1 components; `legacy` only
// records the caller's intent.
t_err class_attr_style_alias(t_class* c, const char* name, const char* aliasname, long legacy) {
    Attribute* target = class_attr(c, name);
    if (!target) return NORVA_ERR_NOT_FOUND;
    // The alias has the target's type and count but no offset or getter of its own; values set
    // through it go to the colour setter.
    Attribute* alias = attribute_make(aliasname, target->type, target->count, -1, nullptr,
                                      jgraphics_attr_setrgb_alias);
    if (!alias) return NORVA_ERR_BAD_ARG;
    alias->alias_of = target->name;
    t_err e = class_addattr(c, &alias->ob);
    if (e) return e;
    t_atom one{};
    atom_setlong(&one, 1);
    // Set after registration, so these replace any sticky value of the same name that
    // class_addattr just filled in.
    attr_prop_set(alias, gensym("invisible"), {one});
    attr_prop_set(alias, gensym("paint"), {one});
    return NORVA_ERR_NONE;
}

// Copies an attribute with its properties and clip settings. The copy belongs to no class until
// class_addattr is called, and on the same class it would replace the original, having the same
// name. Objects that are not attributes give null.
t_object* object_clone(t_object* attr) {
    Attribute* a = as_attribute(attr);
    if (!a) return nullptr;
    Attribute* copy = new (std::nothrow) Attribute(*a);
    return copy ? &copy->ob : nullptr;
}
