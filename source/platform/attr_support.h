// What the attribute files of the host layer (attr.cpp, dictionary.cpp,
// boxattr.cpp, host_attr.cpp) share beyond internal.h: property lookup, text
// parsing into typed atoms, the default style and the attribute-object class.
#ifndef NORVA_ATTR_SUPPORT_H
#define NORVA_ATTR_SUPPORT_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <vector>

#include "internal.h"

namespace norva::detail {

// The property's atoms, or null when the attribute has none of that name.
// The pointer lives until the property is replaced. [any thread]
const std::vector<t_atom>* attr_prop(const Attribute* a, t_symbol* prop);
// The property read as an integer (its first atom); `fallback` when absent.
t_atom_long attr_prop_long(const Attribute* a, t_symbol* prop, t_atom_long fallback);
// Replaces the property in place, or appends it. [registration]
void attr_prop_set(Attribute* a, t_symbol* prop, std::vector<t_atom> value);

// Splits text at blanks into atoms as a message box does (integers, decimals,
// double-quoted symbols, other symbols), then converts them to the type named
// by `type` ("long", "char", "atom_long", "float64", "symbol"; anything else
// keeps them as parsed). [any thread]
std::vector<t_atom> parse_typed_atoms(const char* text, t_symbol* type);

// Whether the attribute stands for another one, and which: the target of a
// style alias or of an "alias" property, when the class has it. [any thread]
Attribute* alias_target(t_class* c, const Attribute* a);
// True for attributes that only stand in for old patches: aliases and
// attributes marked "obsolete". They are never saved. [any thread]
bool attr_is_stand_in(t_class* c, const Attribute* a);

// The host's default style: the colour of a style name ("bgcolor", "color",
// "elementcolor"); false when the style has no such colour. [any thread]
bool default_style_colour(t_symbol* name, t_jrgba* out);

// The class of attribute objects, with its "getname", "gettype" and
// "setname" pointer methods installed. [registration]
t_class* attribute_class();
// A new attribute object; the class that adds it owns it. [registration]
Attribute* attribute_make(const char* name, t_symbol* type, long count, long offset,
                          attr_getter get, attr_setter set);

// The creation dictionary marks a box of the old format. [main thread]
bool dictionary_is_legacy(const Dictionary* d);
bool dictionary_has(const Dictionary* d, t_symbol* key);
// The legacy default that replaces the attribute's default for a box made
// from this dictionary: listed in the class's "legacydefaults", the box is of
// the old format and the dictionary does not set the attribute. Else null.
const std::vector<t_atom>* legacy_default_for(t_class* c, const Dictionary* d, const Attribute* a);

// What a type symbol stores: the width of an integer field, a double, a
// symbol, or nothing the host converts ("atom" and unknown types).
enum class FieldKind { i64, i32, i8, f64, f32, symbol, none };

// While one lives, an attribute's refusal of a value reaches no diagnostics
// observer: the caller has said what was wrong. [any thread, this thread only]
class ScopedRefusalSaid {
public:
    ScopedRefusalSaid();
    ~ScopedRefusalSaid();
    ScopedRefusalSaid(const ScopedRefusalSaid&) = delete;
    ScopedRefusalSaid& operator=(const ScopedRefusalSaid&) = delete;

private:
    bool was_;
};
FieldKind type_kind(t_symbol* type);

}  // namespace norva::detail

#endif
