// The class's attribute table: every attribute with its type, field, labels,
// inspector styles, defaults and flags, the colour aliases, the legacy
// defaults, and the obsolete attributes kept for old patches.
#include <cstddef>
#include <vector>

#include "class/class.h"
#include "class/thunk.h"
#include "drawing/drawing.h"
#include "values/values.h"

namespace {

// Names that the host matches by spelling come through here as written; labels, categories and
// menu entries go through `gensym_tr` instead, so a translation never changes a name used for
// lookup.
t_symbol* sym(const char* s) { return gensym(s); }

// Properties that hold a value of the attribute itself are typed as the
// attribute is, so the host reads them exactly as it reads the field.
t_symbol* attr_type(t_class* c, const char* name) {
    // The attribute must already be in the class under this name. If it is not, nothing fails: the
    // property is typed "atom" instead, so a helper that relies on this has to run after the
    // attribute is added.
    t_object* a = class_attr_get(c, sym(name));
    void* type =
        a ? object_method_imp(a, sym("gettype"), nullptr, nullptr, nullptr, nullptr) : nullptr;
    return type ? static_cast<t_symbol*>(type) : sym("atom");
}

// The value is given as text and parsed into a long, so flags and orders are written as strings
// such as "1".
void prop_long(t_class* c, const char* name, const char* prop, const char* text) {
    class_attr_addattr_parse(c, name, prop, sym("long"), 0, text);
}
void prop_symbol(t_class* c, const char* name, const char* prop, t_symbol* value) {
    class_attr_addattr_format(c, name, prop, sym("symbol"), 0, "s", value);
}
// The type is looked up at the time of the call: the "default" of `setminmax`, "-1. 1.", is parsed
// as float64 because that attribute was added as a float64 array.
void prop_own_type(t_class* c, const char* name, const char* prop, const char* text) {
    class_attr_addattr_parse(c, name, prop, attr_type(c, name), 0, text);
}

void label(t_class* c, const char* name, const char* text) {
    prop_symbol(c, name, "label", gensym_tr(text));
}
void category(t_class* c, const char* name, const char* text) {
    prop_symbol(c, name, "category", gensym_tr(text));
}
void style(t_class* c, const char* name, const char* text) {
    prop_symbol(c, name, "style", sym(text));
}
// The position in `names` is the value the attribute stores: for `orientation`, 0 is Horizontal
// and 1 is Vertical. New names belong at the end, since inserting or reordering would give the
// numbers in saved patches another meaning.
void enumindex(t_class* c, const char* name, std::vector<const char*> names) {
    style(c, name, "enumindex");
    std::vector<t_atom> v(names.size());
    for (size_t i = 0; i < names.size(); i++) atom_setsym(&v[i], gensym_tr(names[i]));
    class_attr_addattr_atoms(c, name, "enumvals", sym("atom"), 0, long(v.size()), v.data());
}
// The default plus the usual pair of flags; `paint` false for attributes that
// change nothing on screen.
void defaults(t_class* c, const char* name, const char* text, bool paint) {
    // Goes through `attr_type`, so the attribute must have been added before its default is given.
    prop_own_type(c, name, "default", text);
    prop_long(c, name, "save", "1");
    if (paint) prop_long(c, name, "paint", "1");
}

// The holder of the open sticky category; the class copies its value into
// each attribute added, so the holder is freed once replaced or closed.
t_object* open_category_holder = nullptr;

// Clears the class's sticky entry before freeing the holder, so the class is not left pointing at
// a freed object. The pointer is then nulled, which lets a second close, or a close with nothing
// open, skip the free.
void close_category(t_class* c) {
    class_sticky_clear(c, sym("sticky_attr"), sym("category"));
    if (open_category_holder) object_free(open_category_holder);
    open_category_holder = nullptr;
}
// Opening a category while another is open replaces it, so groups can follow one another without a
// close between them. The new holder is handed to the class before the old one is freed.
void open_category(t_class* c, const char* text) {
    t_object* holder = attribute_new_format("category", sym("symbol"), 0, "s", gensym_tr(text));
    class_sticky(c, sym("sticky_attr"), sym("category"), holder);
    if (open_category_holder) object_free(open_category_holder);
    open_category_holder = holder;
}

// The host reads and writes the field directly at `offset` unless a getter or setter is given.
// `type` must therefore match the field's C type in width as well as in kind: "char" for a
// one-byte field, "long" for a long.
void add_field(t_class* c, const char* name, const char* type, long offset,
               attr_getter get = nullptr, attr_setter set = nullptr) {
    class_addattr(c, attr_offset_new(name, sym(type), 0, get, set, offset));
}
// `offset` must lead to at least `count` consecutive doubles in the box: 2 for a range, 4 for an
// RGBA colour.
void add_array(t_class* c, const char* name, long count, long offset, attr_setter set = nullptr) {
    class_addattr(c,
                  attr_offset_array_new(name, sym("float64"), count, 0, nullptr, set, 0, offset));
}
// The lower bound applies in every use, the upper one only with `usemax`. `thickness` passes 1, 0,
// false and so accepts anything from 1 up, its 0 being ignored; `ghostbar` passes 0, 100, true and
// is held within 0 to 100.
void add_clipped(t_class* c, const char* name, const char* type, long offset, double min,
                 double max, bool usemax) {
    t_object* a = attr_offset_new(name, sym(type), 0, nullptr, nullptr, offset);
    attr_addfilter_clip(a, min, max, 1, usemax ? 1 : 0);
    class_addattr(c, a);
}

// Byte offset of a field in the box's struct. Moving a field needs no change here, but changing
// its type needs the matching type name in the registration too.
#define TB_OFFSET(field) long(offsetof(t_tallybank, field))

void register_sliders(t_class* c) {
    open_category(c, "Sliders");
    add_field(c, "size", "atom_long", TB_OFFSET(size), nullptr, TB_CALLBACK(tallybank_size_set));
    label(c, "size", "Number of Sliders");
    prop_long(c, "size", "basic", "1");
    add_array(c, "setminmax", 2, TB_OFFSET(setminmax), TB_CALLBACK(tallybank_setminmax_set));
    label(c, "setminmax", "Range");
    // Closed here because `orientation` comes next and belongs to another category.
    close_category(c);
}

void register_orientation(t_class* c) {
    add_field(c, "orientation", "long", TB_OFFSET(orientation));
    label(c, "orientation", "Orientation");
    enumindex(c, "orientation", {"Horizontal", "Vertical"});
    prop_long(c, "orientation", "basic", "1");
    // No sticky category is open at this point, so the category is set on the attribute itself.
    category(c, "orientation", "Appearance");
}

// Leaves its category open on return; the Appearance group that follows replaces it.
void register_style_group(t_class* c) {
    open_category(c, "Style");
    add_field(c, "setstyle", "long", TB_OFFSET(setstyle), TB_CALLBACK(tallybank_setstyle_get),
              TB_CALLBACK(tallybank_setstyle_set));
    label(c, "setstyle", "Slider Style");
    enumindex(c, "setstyle",
              {"Thin Line", "Bar", "Point Scroll", "Line Scroll", "Reverse Point Scroll",
               "Reverse Line Scroll"});
    prop_long(c, "setstyle", "basic", "1");
    add_field(c, "settype", "long", TB_OFFSET(settype));
    label(c, "settype", "Sliders Output Values");
    enumindex(c, "settype", {"Integer", "Floating-point"});
    prop_long(c, "settype", "basic", "1");
    add_field(c, "contdata", "long", TB_OFFSET(contdata));
    label(c, "contdata", "Mouse Output Mode");
    enumindex(c, "contdata", {"Mouse-Down/Up", "Mouse-Down + Continuous Data", "Mouse-Up Only"});
    add_field(c, "drawpeaks", "long", TB_OFFSET(drawpeaks), nullptr,
              TB_CALLBACK(tallybank_drawpeaks_set));
    label(c, "drawpeaks", "Draw Peak Values Received");
    style(c, "drawpeaks", "onoff");
    // The field has another name than the attribute because `signed` is a C++ keyword.
    add_field(c, "signed", "long", TB_OFFSET(signed_display));
    label(c, "signed", "Draw Sliders as Signed Display");
    style(c, "signed", "onoff");
    add_field(c, "compatibility", "long", TB_OFFSET(compatibility));
    label(c, "compatibility", "Ancient Compatibility Mode");
    style(c, "compatibility", "onoff");
    add_field(c, "listresize", "char", TB_OFFSET(listresize));
    label(c, "listresize", "Resize When Receiving Lists");
    style(c, "listresize", "onoff");
    // This attribute gets its default and save flag here and has no entry in
    // `register_main_defaults`. It also gets no paint flag.
    prop_own_type(c, "listresize", "default", "1");
    prop_long(c, "listresize", "save", "1");
}

void register_appearance_group(t_class* c) {
    // Stays open until `tallybank_register_attributes` opens "Color".
    open_category(c, "Appearance");
    add_clipped(c, "thickness", "long", TB_OFFSET(thickness), 1, 0, false);
    label(c, "thickness", "Thin Line Thickness");
    add_clipped(c, "spacing", "long", TB_OFFSET(spacing), 0, 0, false);
    label(c, "spacing", "Slider Spacing (Space between Sliders)");
    add_clipped(c, "ghostbar", "long", TB_OFFSET(ghostbar), 0, 100, true);
    label(c, "ghostbar", "% Ghost Bar on Thin Line");
    add_field(c, "candycane", "long", TB_OFFSET(candycane), nullptr,
              TB_CALLBACK(tallybank_candycane_set));
    label(c, "candycane", "Alternating Candycane Colors");
}

// The class's table of attributes that take a legacy default in boxes of the
// old format; made on first use.
void add_legacy_default(t_class* c, const char* name, const char* text) {
    // The property is set before the table is looked up, so if the table cannot be made the
    // attribute still has its legacy default and is only absent from the list.
    prop_own_type(c, name, "legacydefault", text);
    t_symbol* key = sym("legacydefaults");
    t_hashtab* table = reinterpret_cast<t_hashtab*>(class_extra_lookup(c, key));
    if (!table) {
        table = hashtab_new(0);
        if (!table) return;
        // The stored values are symbols, which are shared by everyone who uses the name, so the
        // table must not free them when it goes.
        hashtab_flags(table, NORVA_HASHTAB_NOT_OWNER);
        class_extra_store(c, key, reinterpret_cast<t_object*>(table));
    }
    // The table only lists names: each maps to itself.
    hashtab_store(table, sym(name), reinterpret_cast<t_object*>(sym(name)));
}

// One row drives one call of `register_colour`. `order` is text because it is parsed as a long,
// and `alias` may not be null, since both ways of making an alias use it. A row gives either
// `style_map` or `default_value`; with neither, the colour would have no default from this table.
struct colour_entry {
    const char* name;
    long offset;
    const char* label;
    const char* order;
    const char* preview;  // null: none
    bool basic;
    const char* style_map;       // style colour read, "" for its own name, null: no style
    const char* legacy_default;  // null: none
    const char* default_value;   // null: from the host's style
    const char* alias;
};

// Rows are in order of registration, while `order` holds the position given to the inspector:
// `peakcolor` is the third row but carries 11, after the candycane colours with 4 to 10.
const colour_entry colours[] = {
    {"bgcolor", TB_OFFSET(bgcolor), "Background Color", "1", "rect_fill", true, "", "1. 1. 1. 1.",
     nullptr, "brgb"},
    {"slidercolor", TB_OFFSET(slidercolor), "Slider Color", "2", "multi_line", true, "color",
     "0. 0. 0. 1.", nullptr, "frgb"},
    {"peakcolor", TB_OFFSET(peakcolor), "Peak Highlight Color", "11", "single_line", false,
     "elementcolor", nullptr, nullptr, "rgb2"},
    {"candicane2", TB_OFFSET(candicane2), "Candycane Color 1", "4", nullptr, false, nullptr,
     nullptr, "0.4980 0.5561 0.7451 1.", "rgb4"},
    {"candicane3", TB_OFFSET(candicane3), "Candycane Color 2", "5", nullptr, false, nullptr,
     nullptr, "0.29392 0.41441 0.71583 1.", "rgb5"},
    {"candicane4", TB_OFFSET(candicane4), "Candycane Color 3", "6", nullptr, false, nullptr,
     nullptr, "0.44088 0.62161 0.07375 1.", "rgb6"},
    {"candicane5", TB_OFFSET(candicane5), "Candycane Color 4", "7", nullptr, false, nullptr,
     nullptr, "0.58784 0.82881 0.43166 1.", "rgb7"},
    {"candicane6", TB_OFFSET(candicane6), "Candycane Color 5", "8", nullptr, false, nullptr,
     nullptr, "0.73480 0.03601 0.78958 1.", "rgb8"},
    {"candicane7", TB_OFFSET(candicane7), "Candycane Color 6", "9", nullptr, false, nullptr,
     nullptr, "0.88176 0.24321 0.14749 1.", "rgb9"},
    {"candicane8", TB_OFFSET(candicane8), "Candycane Color 7", "10", nullptr, false, nullptr,
     nullptr, "0.02872 0.45042 0.50541 1.", "rgb10"},
};

// A candycane colour's alias is a copy of the colour's attribute under the
// old name, marked as standing for it.
void add_clone_alias(t_class* c, const char* name, const char* alias) {
    // The colour must already be in the class, which is why `register_colour` calls this last.
    t_object* copy = object_clone(class_attr_get(c, sym(name)));
    if (!copy) return;
    // Renamed before it is added; otherwise the class would be given a second attribute under the
    // colour's own name. The properties below come after the add because they find the copy by its
    // new name.
    object_method_imp(copy, sym("setname"), sym(alias), nullptr, nullptr, nullptr);
    class_addattr(c, copy);
    prop_symbol(c, alias, "alias", sym(name));
    prop_long(c, alias, "invisible", "1");
}

// The attribute is added first, as every later step finds it by name. Two examples: `slidercolor`
// reads the style colour "color", takes a legacy default and gets `frgb` as a style alias;
// `candicane2` has no style, so it takes its fixed default and gets `rgb4` as a cloned attribute.
void register_colour(t_class* c, const colour_entry& e) {
    add_array(c, e.name, 4, e.offset, &jgraphics_attr_setrgba);
    style(c, e.name, "rgba");
    label(c, e.name, e.label);
    prop_long(c, e.name, "order", e.order);
    if (e.preview) prop_symbol(c, e.name, "preview", sym(e.preview));
    if (e.basic) prop_long(c, e.name, "basic", "1");
    prop_long(c, e.name, "save", "1");
    prop_long(c, e.name, "paint", "1");
    if (e.style_map) {
        class_attr_setstyle(c, e.name);
        // An empty string means the style colour has the attribute's own name, as for `bgcolor`,
        // and needs no mapping.
        if (*e.style_map) class_attr_stylemap(c, e.name, e.style_map);
    }
    if (e.legacy_default) add_legacy_default(c, e.name, e.legacy_default);
    if (e.default_value) prop_own_type(c, e.name, "default", e.default_value);
    if (e.style_map)
        class_attr_style_alias(c, e.name, e.alias, 1);
    else
        add_clone_alias(c, e.name, e.alias);
}

// Runs after the groups above have added these attributes, so that each default is parsed in its
// attribute's type. Defaults of enumerated attributes are indexes: `orientation` "1" is Vertical,
// `settype` "1" is Floating-point.
void register_main_defaults(t_class* c) {
    defaults(c, "size", "1", true);
    defaults(c, "setminmax", "-1. 1.", true);
    defaults(c, "orientation", "1", true);
    defaults(c, "setstyle", "0", true);
    defaults(c, "settype", "1", true);
    defaults(c, "contdata", "0", false);
    defaults(c, "drawpeaks", "0", true);
    defaults(c, "signed", "0", true);
    defaults(c, "compatibility", "0", false);
    defaults(c, "thickness", "2", true);
    defaults(c, "spacing", "0", true);
    defaults(c, "ghostbar", "0", true);
    defaults(c, "candycane", "1", true);
}

// With `clipped` the value is held within 0 to 1 at both ends; without it no filter is attached.
// The category is set by name because no sticky one is open when the shadows are registered.
void register_shadow(t_class* c, const char* name, const char* type, long offset, const char* text,
                     const char* def, bool clipped) {
    t_object* a = attr_offset_new(name, sym(type), 0, nullptr, nullptr, offset);
    if (clipped) attr_addfilter_clip(a, 0, 1, 1, 1);
    class_addattr(c, a);
    defaults(c, name, def, true);
    label(c, name, text);
    category(c, name, "Shadow");
}

void register_shadows(t_class* c) {
    register_shadow(c, "shadowalpha", "float64", TB_OFFSET(shadowalpha), "Shadow Alpha", "0", true);
    register_shadow(c, "shadowblend", "float64", TB_OFFSET(shadowblend), "Shadow Blend", "0", true);
    register_shadow(c, "shadowproportion", "float64", TB_OFFSET(shadowproportion),
                    "Shadow Proportion", "0.5", true);
    register_shadow(c, "shadowperbar", "char", TB_OFFSET(shadowperbar), "Individual Bar Shadows",
                    "1", false);
    style(c, "shadowperbar", "onoff");
    register_shadow(c, "shadoworientation", "long", TB_OFFSET(shadoworientation),
                    "Shadow Orientation", "0", false);
    enumindex(
        c, "shadoworientation",
        {"Same", "Opposite", "Orthogonal", "Orthogonal Opposite", "Diagonal from Top Left",
         "Diagonal from Bottom Left", "Diagonal from Top Right", "Diagonal from Bottom Right"});
}

}  // namespace

// The order matters: attributes come before the defaults and properties that look them up, and
// each opened category lasts until the next open or close.
void tallybank_register_attributes(t_class* c) {
    register_sliders(c);
    register_orientation(c);
    register_style_group(c);
    register_appearance_group(c);
    open_category(c, "Color");
    for (const colour_entry& e : colours) register_colour(c, e);
    // Ends the last sticky category and frees its holder; without this the shadow attributes would
    // be added under "Color".
    close_category(c);
    // `patching_rect` and `patching_size` are not added by this table, so the class must have them
    // before this function runs, or their values would be typed "atom". The default box is 20 wide
    // and 140 high, which suits the default vertical orientation.
    prop_own_type(c, "patching_rect", "default", "0. 0. 20. 140.");
    prop_own_type(c, "patching_size", "min", "8. 8.");
    register_main_defaults(c);
    prop_long(c, "valuepopup", "invisible", "1");
    prop_long(c, "valuepopuplabel", "invisible", "1");
    register_shadows(c);
}

void tallybank_register_obsolete_attributes(t_class* c) {
    static const char* const names[] = {"border_bottom", "border_left", "border_right",
                                        "border_top", "bordercolor"};
    for (const char* name : names) {
        // A name the class already has keeps its attribute and is only marked below. Otherwise a
        // stand-alone attribute is added with no field offset, so the box's struct needs no member
        // for it.
        if (!class_attr_get(c, sym(name)))
            class_addattr(c, attribute_new(name, sym("atom"), 0, &object_attr_obsolete_getter,
                                           &object_attr_obsolete_setter));
        prop_long(c, name, "obsolete", "1");
        prop_long(c, name, "invisible", "1");
    }
    // Here "style" is the name of an attribute of the class, not the inspector property that the
    // `style` helper sets.
    prop_symbol(c, "style", "introduced", gensym_tr("7.0.0"));
}
