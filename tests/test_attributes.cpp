// The attribute table and the host's attribute system behind it: defaults of a
// new box, filters, aliases, obsolete attributes, the greying setters, bad
// input, and saving a box and making it again from what was saved.
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "harness.h"
#include "internal.h"
#include "record/tallybank.h"

namespace {

using norva::Atoms;
using norva::AttrList;
using tbtest::str;

// The cast reads the box pointer as the class's own struct, so tests can look at fields such as
// drawbars that the attribute getters do not show. It is valid only for boxes of the tallybank
// class, since nothing here checks the class.
t_tallybank* rec(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

// Reports the greyed state alone. Greying says nothing about the value: the style test below greys
// ghostbar and still reads 40 from it.
bool disabled(t_object* box, const char* attr) {
    return object_attr_getdisabled(box, gensym(attr)) != 0;
}

// Every saved attribute as "name atoms", for comparing whole boxes.
std::map<std::string, std::string> saved(t_object* box) {
    // The map sorts by name, so two boxes compare equal whatever order their attributes were saved
    // in. A name saved twice would keep only its last value.
    std::map<std::string, std::string> m;
    for (auto& [name, atoms] : norva::box_save(box)) m[name->name] = str(atoms);
    return m;
}

std::string prop(t_object* box, const char* attr, const char* property) {
    AttrList props;
    bool off = false;
    if (!norva::attr_info(box, gensym(attr), props, off)) return "<no attribute>";
    for (auto& [name, atoms] : props)
        if (std::string(name->name) == property) return str(atoms);
    return "<none>";
}

// Adds the text getter to the shared fixture. Values are compared as text throughout, which makes
// a mismatch readable and lets one table hold numbers, pairs and colours.
class AttributeTest : public tbtest::BoxTest {
protected:
    std::string g(t_object* box, const char* attr) { return str(get(box, attr)); }
};

// ---- a new box --------------------------------------------------------------

TEST_F(AttributeTest, NewBoxHasTheDocumentedDefaults) {
    t_object* b = make("A");
    ASSERT_NE(b, nullptr);
    // The text form shows the type as well as the number: a float prints with a point and a long
    // without, so "0." for shadowalpha and "0" for spacing are not interchangeable. Trailing zeros
    // go, so the table's 0.4980 for candicane2 is expected here as 0.498.
    const std::pair<const char*, const char*> expected[] = {
        {"size", "1"},
        {"setminmax", "-1. 1."},
        {"settype", "1"},
        {"setstyle", "0"},
        {"orientation", "1"},
        {"thickness", "2"},
        {"spacing", "0"},
        {"ghostbar", "0"},
        {"candycane", "1"},
        {"drawpeaks", "0"},
        {"signed", "0"},
        {"contdata", "0"},
        {"compatibility", "0"},
        {"listresize", "1"},
        {"shadowalpha", "0."},
        {"shadowblend", "0."},
        {"shadowproportion", "0.5"},
        {"shadowperbar", "1"},
        {"shadoworientation", "0"},
        {"patching_rect", "0. 0. 20. 140."},
        {"patching_size", "20. 140."},
        {"candicane2", "0.498 0.5561 0.7451 1."},
        {"candicane8", "0.02872 0.45042 0.50541 1."},
        {"parameter_enable", "0"},
    };
    for (auto& [attr, value] : expected) EXPECT_EQ(g(b, attr), value) << attr;

    // The record agrees with what the attributes report.
    t_tallybank* x = rec(b);
    // The field does not hold the attribute's own number. The style test below finds it 10 higher,
    // so attribute 0 has to be compared through the constant and not with 0.
    EXPECT_EQ(x->setstyle, TALLYBANK_STYLE_THIN_LINE);
    // Style 0 turns on the line pass and leaves the bar pass off. Reading the fields proves that
    // creation ran the same derivation as a later set, not just that the attribute's number is
    // right.
    EXPECT_EQ(x->drawlines, 1);
    EXPECT_EQ(x->drawbars, 0);
    EXPECT_EQ(norva::box_rect(b).width, 20);
    EXPECT_EQ(norva::box_rect(b).height, 140);
}

// Style colours come from the host's style, each its own colour and opaque.
TEST_F(AttributeTest, StyleColoursComeFromTheHostStyle) {
    t_object* b = make("A");
    std::string bg = g(b, "bgcolor"), slider = g(b, "slidercolor"), peak = g(b, "peakcolor");
    // The colours themselves belong to the host's style, so no literal is expected. Comparing all
    // three pairs still catches colours that fell back to one shared value, which a check against
    // a single neighbour could miss.
    EXPECT_NE(bg, slider);
    EXPECT_NE(slider, peak);
    EXPECT_NE(bg, peak);
    t_jrgba c{};
    for (const char* name : {"bgcolor", "slidercolor", "peakcolor"}) {
        // The assert stops the test on a failed read; otherwise the alpha compared next would be
        // left over from the previous name or from the zeroed start.
        ASSERT_EQ(object_attr_getjrgba(b, gensym(name), &c), 0) << name;
        EXPECT_EQ(c.alpha, 1.0) << name;
    }
}

// What a new box greys: all seven candycane colours (one colour in use) and the
// peak colour (peaks not drawn); the ghost bar belongs to the default style.
TEST_F(AttributeTest, NewBoxGreysWhatItDoesNotDraw) {
    t_object* b = make("A");
    // A sample of the seven: the first, one in the middle and the last, enough to show that the
    // greying covers the whole run. The candycane test below goes through each of them.
    for (const char* c : {"candicane2", "candicane5", "candicane8", "peakcolor"})
        EXPECT_TRUE(disabled(b, c)) << c;
    EXPECT_FALSE(disabled(b, "ghostbar"));
    EXPECT_FALSE(disabled(b, "slidercolor"));
}

// ---- registration -----------------------------------------------------------

TEST_F(AttributeTest, AttributesAreRegisteredInTableOrder) {
    std::vector<std::string> names;
    for (t_symbol* s : norva::class_attr_names(tbtest::tallybank_class())) names.push_back(s->name);
    // Each colour is followed at once by its alias, the same pairing add_colour builds for the
    // property table. A new attribute has to be added here in its registered place as well as in
    // that table.
    const std::vector<std::string> own = {"size",
                                          "setminmax",
                                          "orientation",
                                          "setstyle",
                                          "settype",
                                          "contdata",
                                          "drawpeaks",
                                          "signed",
                                          "compatibility",
                                          "listresize",
                                          "thickness",
                                          "spacing",
                                          "ghostbar",
                                          "candycane",
                                          "bgcolor",
                                          "brgb",
                                          "slidercolor",
                                          "frgb",
                                          "peakcolor",
                                          "rgb2",
                                          "candicane2",
                                          "rgb4",
                                          "candicane3",
                                          "rgb5",
                                          "candicane4",
                                          "rgb6",
                                          "candicane5",
                                          "rgb7",
                                          "candicane6",
                                          "rgb8",
                                          "candicane7",
                                          "rgb9",
                                          "candicane8",
                                          "rgb10",
                                          "shadowalpha",
                                          "shadowblend",
                                          "shadowproportion",
                                          "shadowperbar",
                                          "shadoworientation",
                                          "border_bottom",
                                          "border_left",
                                          "border_right",
                                          "border_top",
                                          "bordercolor"};
    auto first = std::find(names.begin(), names.end(), "size");
    // Without this stop a missing "size" would leave first at the end, and the loop over the
    // inherited names would then pass for each name it finds.
    ASSERT_NE(first, names.end());
    // Comparing everything from "size" to the end catches an attribute that was added, lost or
    // moved. Inherited names are not pinned to an exact order: they only have to come before
    // "size", and a missing one is found at the end and fails that comparison.
    EXPECT_EQ(std::vector<std::string>(first, names.end()), own);
    // The inherited box attributes come first.
    for (const char* inherited : {"patching_rect", "patching_size", "valuepopup", "valuepopuplabel",
                                  "style", "parameter_enable"})
        EXPECT_LT(std::find(names.begin(), names.end(), inherited), first) << inherited;
}

// A readable sample of the properties, inherited attributes included. The whole-table test further
// down covers the class's own attributes completely but does not reach inherited ones such as
// patching_size or style.
TEST_F(AttributeTest, PropertiesShowLabelCategoryStyleAndEnumValues) {
    t_object* b = make("A");
    struct Case {
        const char* attr;
        const char* property;
        const char* value;
    };
    const Case cases[] = {
        {"size", "label", "Number of Sliders"},
        {"size", "category", "Sliders"},
        {"size", "basic", "1"},
        {"setminmax", "category", "Sliders"},
        {"setminmax", "basic", "<none>"},
        {"orientation", "category", "Appearance"},
        {"orientation", "style", "enumindex"},
        {"orientation", "enumvals", "Horizontal Vertical"},
        {"setstyle", "category", "Style"},
        {"setstyle", "enumvals",
         "Thin Line Bar Point Scroll Line Scroll Reverse Point Scroll Reverse Line Scroll"},
        {"contdata", "paint", "<none>"},
        {"contdata", "save", "1"},
        {"listresize", "category", "Style"},
        {"listresize", "style", "onoff"},
        {"thickness", "category", "Appearance"},
        {"candycane", "label", "Alternating Candycane Colors"},
        {"bgcolor", "category", "Color"},
        {"bgcolor", "style", "rgba"},
        {"bgcolor", "order", "1"},
        {"bgcolor", "preview", "rect_fill"},
        {"bgcolor", "legacydefault", "1. 1. 1. 1."},
        {"bgcolor", "default", "<none>"},
        {"peakcolor", "order", "11"},
        {"peakcolor", "basic", "<none>"},
        {"candicane4", "label", "Candycane Color 3"},
        {"rgb4", "alias", "candicane2"},
        {"rgb4", "invisible", "1"},
        {"brgb", "invisible", "1"},
        {"shadowalpha", "category", "Shadow"},
        {"shadoworientation", "enumvals",
         "Same Opposite Orthogonal Orthogonal Opposite Diagonal from Top Left Diagonal from "
         "Bottom Left Diagonal from Top Right Diagonal from Bottom Right"},
        {"shadowperbar", "style", "onoff"},
        {"patching_rect", "default", "0. 0. 20. 140."},
        {"patching_size", "min", "8. 8."},
        {"valuepopup", "invisible", "1"},
        {"valuepopuplabel", "invisible", "1"},
        {"style", "introduced", "7.0.0"},
        {"bordercolor", "obsolete", "1"},
        {"border_top", "invisible", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prop(b, c.attr, c.property), c.value) << c.attr << " " << c.property;
    // Enum values are separate symbols, one per integer value.
    AttrList props;
    // The joined text compared above cannot show where one name ends and the next begins, because
    // the names contain spaces. The atoms can: three values must give exactly three symbols.
    bool off = false;
    ASSERT_TRUE(norva::attr_info(b, gensym("contdata"), props, off));
    for (auto& [name, atoms] : props)
        if (std::string(name->name) == "enumvals") {
            // This has to be an assert, because the next line reads atoms[1].
            ASSERT_EQ(atoms.size(), 3u);
            EXPECT_STREQ(atom_getsym(&atoms[1])->name, "Mouse-Down + Continuous Data");
        }
}

// ---- the whole table ---------------------------------------------------------

using PropMap = std::map<std::string, std::vector<std::string>>;

// Numbers as doubles and symbols by name, so "0.4980" and 0.498 compare equal
// and a default typed as its attribute compares with the table's text.
std::vector<std::string> shown(const Atoms& atoms) {
    // Everything numeric goes through double and back to text, so a long 1 and a float 1. both
    // become "1". The type is lost on purpose here, and the table test checks it separately.
    std::vector<std::string> out;
    for (const t_atom& a : atoms) {
        if (a.type == ATOM_SYM) {
            out.push_back(a.w.s->name);
        } else {
            char buf[64];
            // Without a precision to_chars writes the shortest text that reads back as the same
            // double, so equal values give equal text, and 64 characters are more than that ever
            // needs. It adds no terminating zero, hence the string built from the end pointer.
            auto res = std::to_chars(buf, buf + sizeof buf, atom_getfloat(&a));
            out.emplace_back(buf, res.ptr);
        }
    }
    return out;
}

// What the class must report for one attribute: the whole property set, so a
// property lost or added shows as well as a wrong one.
struct AttrExpect {
    // One expected attribute in the form the test compares. Both table row types are turned into
    // this, so the test needs a single loop and the rows can stay short.
    const char* name;
    const char* type;  // the host's type symbol
    size_t count;      // atoms the getter reports
    PropMap props;
    const char* clip_low = nullptr;  // where a far value lands; null: no filter
    const char* clip_high = nullptr;
};

// A null leaves the key out instead of storing an empty value. Since whole maps are compared, a
// missing key means that the class must not have the property at all.
void put_text(PropMap& m, const char* prop, const char* value) {
    if (value) m[prop] = {value};
}
// Parses the table's text with the harness and prints it with shown, the same path the reported
// atoms take. "-1. 1." becomes the two entries "-1" and "1", however the table spells its numbers.
void put_number(PropMap& m, const char* prop, const char* value) {
    if (value) m[prop] = shown(tbtest::atoms(value));
}

// A row of the main table. `flags` is its save, paint, basic column, "1" or
// "-" each.
struct MainRow {
    // The flags text must have three characters in the fixed order save, paint, basic. "11-" is
    // saved and repaints but is not basic; "1--" is only saved. The clip bounds come last so that
    // rows without a filter can omit them.
    const char* name;
    const char* type;
    size_t count;
    const char* category;
    const char* label;
    const char* style;     // null: none
    const char* enumvals;  // the names of 0, 1, ... separated by "|"; null: none
    const char* def;
    const char* flags;
    const char* clip_low = nullptr;
    const char* clip_high = nullptr;
};

AttrExpect from_main(const MainRow& r) {
    // The braces follow the member order of AttrExpect: the empty pair is the property map, filled
    // below, and the clip bounds are passed on even when null. Reordering the struct's members
    // means changing this line too.
    AttrExpect e{r.name, r.type, r.count, {}, r.clip_low, r.clip_high};
    put_text(e.props, "category", r.category);
    put_text(e.props, "label", r.label);
    put_text(e.props, "style", r.style);
    if (r.enumvals) {
        // The indexing creates the entry, and the loop fills it through the reference. Splitting
        // on "|" keeps spaces inside a name: "Thin Line|Bar" gives two entries, the first of them
        // "Thin Line".
        std::vector<std::string>& names = e.props["enumvals"];
        std::istringstream in(r.enumvals);
        for (std::string n; std::getline(in, n, '|');) names.push_back(n);
    }
    put_number(e.props, "default", r.def);
    const char* flag_names[] = {"save", "paint", "basic"};
    // A "-" leaves the property out; it does not expect a 0. The class must therefore not register
    // save, paint or basic with a zero value.
    for (int i = 0; i < 3; i++)
        if (r.flags[i] == '1') put_number(e.props, flag_names[i], "1");
    return e;
}

// A row of the colour table; the three style colours have no default of
// their own and an alias made from the style colour.
struct ColourRow {
    // The def column also selects the kind of row: null marks one of the three style colours, and
    // add_colour then expects the short form of the alias.
    const char* name;
    const char* label;
    const char* order;
    const char* preview;  // null: none
    bool basic;
    const char* legacydefault;  // null: none
    const char* def;            // null: from the host's style
    const char* alias;
};

// Each colour, then its invisible legacy alias: a style colour's alias holds
// only what that alias gets (and the open category), a candycane colour's is a
// renamed copy of the colour that names it.
void add_colour(std::vector<AttrExpect>& t, const ColourRow& r) {
    // A colour is four float64 values: red, green, blue and alpha.
    AttrExpect e{r.name, "float64", 4, {}};
    put_text(e.props, "category", "Color");
    put_text(e.props, "style", "rgba");
    put_text(e.props, "label", r.label);
    put_number(e.props, "order", r.order);
    put_text(e.props, "preview", r.preview);
    if (r.basic) put_number(e.props, "basic", "1");
    put_number(e.props, "save", "1");
    put_number(e.props, "paint", "1");
    put_number(e.props, "legacydefault", r.legacydefault);
    put_number(e.props, "default", r.def);
    // The row is copied into the table, so e stays usable as the starting point for a candycane
    // colour's alias.
    t.push_back(e);
    AttrExpect alias{r.alias, "float64", 4, {}};
    if (r.def) {
        // The copy brings everything along: rgb4 is expected with the label, order, default and
        // even the save property of candicane2, plus its own alias and invisible. That the alias
        // is still not written when a box is saved is checked in the alias test below.
        alias.props = e.props;
        put_text(alias.props, "alias", r.name);
    } else {
        // For a style colour the expected set is only category, paint and invisible. brgb has no
        // alias property, label or order, although it sets and reads bgcolor just as the other
        // aliases do with their colours.
        put_text(alias.props, "category", "Color");
        put_number(alias.props, "paint", "1");
    }
    put_number(alias.props, "invisible", "1");
    t.push_back(alias);
}

std::vector<AttrExpect> attribute_table() {
    // The clip columns give the value read back after sending -1e9 and 1e9. An upper bound of
    // "1e9", as for thickness and spacing, is the sent value itself: nothing cuts it down.
    // ghostbar has a real upper limit, so it expects 100.
    const MainRow main_rows[] = {
        {"size", "atom_long", 1, "Sliders", "Number of Sliders", nullptr, nullptr, "1", "111"},
        {"setminmax", "float64", 2, "Sliders", "Range", nullptr, nullptr, "-1. 1.", "11-"},
        {"orientation", "long", 1, "Appearance", "Orientation", "enumindex", "Horizontal|Vertical",
         "1", "111"},
        {"setstyle", "long", 1, "Style", "Slider Style", "enumindex",
         "Thin Line|Bar|Point Scroll|Line Scroll|Reverse Point Scroll|Reverse Line Scroll", "0",
         "111"},
        {"settype", "long", 1, "Style", "Sliders Output Values", "enumindex",
         "Integer|Floating-point", "1", "111"},
        {"contdata", "long", 1, "Style", "Mouse Output Mode", "enumindex",
         "Mouse-Down/Up|Mouse-Down + Continuous Data|Mouse-Up Only", "0", "1--"},
        {"drawpeaks", "long", 1, "Style", "Draw Peak Values Received", "onoff", nullptr, "0",
         "11-"},
        {"signed", "long", 1, "Style", "Draw Sliders as Signed Display", "onoff", nullptr, "0",
         "11-"},
        {"compatibility", "long", 1, "Style", "Ancient Compatibility Mode", "onoff", nullptr, "0",
         "1--"},
        {"listresize", "char", 1, "Style", "Resize When Receiving Lists", "onoff", nullptr, "1",
         "1--"},
        {"thickness", "long", 1, "Appearance", "Thin Line Thickness", nullptr, nullptr, "2", "11-",
         "1", "1e9"},
        {"spacing", "long", 1, "Appearance", "Slider Spacing (Space between Sliders)", nullptr,
         nullptr, "0", "11-", "0", "1e9"},
        {"ghostbar", "long", 1, "Appearance", "% Ghost Bar on Thin Line", nullptr, nullptr, "0",
         "11-", "0", "100"},
        {"candycane", "long", 1, "Appearance", "Alternating Candycane Colors", nullptr, nullptr,
         "1", "11-"},
    };
    // The order property is independent of the registration order: peakcolor is registered third
    // but carries order 11, after the candycane colours with 4 to 10.
    const ColourRow colour_rows[] = {
        {"bgcolor", "Background Color", "1", "rect_fill", true, "1. 1. 1. 1.", nullptr, "brgb"},
        {"slidercolor", "Slider Color", "2", "multi_line", true, "0. 0. 0. 1.", nullptr, "frgb"},
        {"peakcolor", "Peak Highlight Color", "11", "single_line", false, nullptr, nullptr, "rgb2"},
        {"candicane2", "Candycane Color 1", "4", nullptr, false, nullptr, "0.4980 0.5561 0.7451 1.",
         "rgb4"},
        {"candicane3", "Candycane Color 2", "5", nullptr, false, nullptr,
         "0.29392 0.41441 0.71583 1.", "rgb5"},
        {"candicane4", "Candycane Color 3", "6", nullptr, false, nullptr,
         "0.44088 0.62161 0.07375 1.", "rgb6"},
        {"candicane5", "Candycane Color 4", "7", nullptr, false, nullptr,
         "0.58784 0.82881 0.43166 1.", "rgb7"},
        {"candicane6", "Candycane Color 5", "8", nullptr, false, nullptr,
         "0.73480 0.03601 0.78958 1.", "rgb8"},
        {"candicane7", "Candycane Color 6", "9", nullptr, false, nullptr,
         "0.88176 0.24321 0.14749 1.", "rgb9"},
        {"candicane8", "Candycane Color 7", "10", nullptr, false, nullptr,
         "0.02872 0.45042 0.50541 1.", "rgb10"},
    };
    const MainRow shadow_rows[] = {
        {"shadowalpha", "float64", 1, "Shadow", "Shadow Alpha", nullptr, nullptr, "0", "11-", "0",
         "1"},
        {"shadowblend", "float64", 1, "Shadow", "Shadow Blend", nullptr, nullptr, "0", "11-", "0",
         "1"},
        {"shadowproportion", "float64", 1, "Shadow", "Shadow Proportion", nullptr, nullptr, "0.5",
         "11-", "0", "1"},
        {"shadowperbar", "char", 1, "Shadow", "Individual Bar Shadows", "onoff", nullptr, "1",
         "11-"},
        {"shadoworientation", "long", 1, "Shadow", "Shadow Orientation", "enumindex",
         "Same|Opposite|Orthogonal|Orthogonal Opposite|Diagonal from Top Left|"
         "Diagonal from Bottom Left|Diagonal from Top Right|Diagonal from Bottom Right",
         "0", "11-"},
    };

    // Rows go in as main, colours with aliases, shadow and obsolete, the order the class registers
    // them in, though the test looks each one up by name. The obsolete ones have type "atom",
    // report no value and carry just obsolete and invisible.
    std::vector<AttrExpect> t;
    for (const MainRow& r : main_rows) t.push_back(from_main(r));
    for (const ColourRow& r : colour_rows) add_colour(t, r);
    for (const MainRow& r : shadow_rows) t.push_back(from_main(r));
    for (const char* name :
         {"border_bottom", "border_left", "border_right", "border_top", "bordercolor"})
        t.push_back({name, "atom", 0, {{"obsolete", {"1"}}, {"invisible", {"1"}}}});
    return t;
}

// Every attribute the class makes, row by row (their order is checked above):
// its type and size, its whole property set, values typed as the attribute,
// and its clip filter.
TEST_F(AttributeTest, EveryAttributeMatchesTheTable) {
    // One box serves all rows. The clip checks at the end of a row change its values, which does
    // not disturb later rows: those look at types, counts and properties, and send their own
    // values before reading any back.
    t_object* b = make("A");
    for (const AttrExpect& e : attribute_table()) {
        SCOPED_TRACE(e.name);
        t_object* attr = class_attr_get(tbtest::tallybank_class(), gensym(e.name));
        ASSERT_NE(attr, nullptr);
        // The getter is called by message name and its result comes back as a generic pointer, so
        // the cast to a symbol is right only for "gettype".
        auto* type = static_cast<t_symbol*>(
            object_method_imp(attr, gensym("gettype"), nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->name, e.type);
        EXPECT_EQ(get(b, e.name).size(), e.count);

        AttrList props;
        bool off = false;
        ASSERT_TRUE(norva::attr_info(b, gensym(e.name), props, off));
        PropMap got;
        for (auto& [name, atoms] : props) {
            // This must be checked before the assignment below: the map keeps one entry per name,
            // so a property registered twice would otherwise vanish from the comparison.
            EXPECT_EQ(got.count(name->name), 0u) << name->name << " registered twice";
            got[name->name] = shown(atoms);
        }
        // Comparing whole maps makes an unexpected property fail as well as a missing or wrong
        // one.
        EXPECT_EQ(got, e.props);

        // What holds a value of the attribute holds it in the attribute's type.
        const long want = std::string(e.type) == "float64" ? ATOM_FLOAT : ATOM_LONG;
        // shown made longs and floats look alike, so the atom types are checked here on the raw
        // atoms. For example, the default of listresize, a char, must be stored as a long atom,
        // and that of shadowalpha as a float atom although the table writes it as "0".
        for (auto& [name, atoms] : props) {
            const std::string prop = name->name;
            if (prop != "default" && prop != "legacydefault") continue;
            for (const t_atom& a : atoms) EXPECT_EQ(long(a.type), want) << prop;
        }

        if (e.clip_low) {
            // Both ends are far outside each filter's range, so whatever comes back is the limit
            // itself. ghostbar must give 0 here and 100 after the second message.
            send(b, std::string(e.name) + " -1e9");
            EXPECT_EQ(shown(get(b, e.name)), shown(tbtest::atoms(e.clip_low)));
            send(b, std::string(e.name) + " 1e9");
            EXPECT_EQ(shown(get(b, e.name)), shown(tbtest::atoms(e.clip_high)));
        }
    }
}

// Properties that hold a value of the attribute carry the attribute's own type.
TEST_F(AttributeTest, DefaultsAreTypedLikeTheirAttribute) {
    t_object* b = make("A");
    // A missing property and an empty one both give ATOM_NONE, which none of the checks below
    // expects, so either one fails.
    auto first_type = [&](const char* attr, const char* property) {
        AttrList props;
        bool off = false;
        norva::attr_info(b, gensym(attr), props, off);
        for (auto& [name, atoms] : props)
            if (std::string(name->name) == property && !atoms.empty()) return long(atoms[0].type);
        return long(ATOM_NONE);
    };
    EXPECT_EQ(first_type("size", "default"), ATOM_LONG);
    EXPECT_EQ(first_type("shadowalpha", "default"), ATOM_FLOAT);
    EXPECT_EQ(first_type("candicane2", "default"), ATOM_FLOAT);
    // An inherited attribute, which the table test does not cover: its minimum must be typed as
    // float as well.
    EXPECT_EQ(first_type("patching_size", "min"), ATOM_FLOAT);
}

// ---- filters ------------------------------------------------------------------

TEST_F(AttributeTest, ClipFiltersClampBeforeTheFieldIsWritten) {
    t_object* b = make("A");
    struct Case {
        const char* line;
        const char* attr;
        const char* stored;
    };
    // Values inside the range are here too, to show that the filter leaves them alone: thickness
    // 5000 and spacing 12 come back unchanged. Fractions are cut, not rounded: ghostbar 55.9 is
    // stored as 55. A thickness of 0.5 ends at the minimum of 1.
    const Case cases[] = {
        {"thickness 0", "thickness", "1"},
        {"thickness -7", "thickness", "1"},
        {"thickness 5000", "thickness", "5000"},
        {"thickness 0.5", "thickness", "1"},
        {"spacing -3", "spacing", "0"},
        {"spacing 12", "spacing", "12"},
        {"ghostbar 150", "ghostbar", "100"},
        {"ghostbar -1", "ghostbar", "0"},
        {"ghostbar 55.9", "ghostbar", "55"},
        {"shadowalpha 2", "shadowalpha", "1."},
        {"shadowalpha -0.5", "shadowalpha", "0."},
        {"shadowblend 1e9", "shadowblend", "1."},
        {"shadowproportion 0.25", "shadowproportion", "0.25"},
    };
    for (const Case& c : cases) {
        send(b, c.line);
        EXPECT_EQ(g(b, c.attr), c.stored) << c.line;
    }
}

TEST_F(AttributeTest, SavedValuesPassTheSameFilters) {
    // The same kind of out-of-range values as above, now arriving through the creation dictionary.
    // A saved box must not be a way around the filters, or drawing could meet a thickness of 0.
    t_object* b = make("A", "@thickness 0 @spacing -3 @ghostbar 150 @shadowalpha 2");
    EXPECT_EQ(g(b, "thickness"), "1");
    EXPECT_EQ(g(b, "spacing"), "0");
    EXPECT_EQ(g(b, "ghostbar"), "100");
    EXPECT_EQ(g(b, "shadowalpha"), "1.");
}

// The box never gets smaller than the class's minimum, however it is asked.
TEST_F(AttributeTest, BoxSizeKeepsTheMinimum) {
    t_object* b = make("A");
    // Each side is limited on its own: the width 2 becomes 8 while the height 30 stays. The
    // rectangle has to show the new size at once, because both attributes describe the same box.
    send(b, "patching_size 2 30");
    EXPECT_EQ(g(b, "patching_size"), "8. 30.");
    EXPECT_EQ(g(b, "patching_rect"), "0. 0. 8. 30.");
    // The position 5 6 is kept while both sides go up to 8, the negative width included. The size
    // set next must in turn leave that position alone.
    send(b, "patching_rect 5 6 -10 3");
    EXPECT_EQ(g(b, "patching_rect"), "5. 6. 8. 8.");
    send(b, "patching_size 50 60");
    EXPECT_EQ(g(b, "patching_rect"), "5. 6. 50. 60.");
}

// ---- aliases and obsolete attributes ----------------------------------------

TEST_F(AttributeTest, AliasesSetAndReadTheColourTheyStandFor) {
    t_object* b = make("A");
    const std::pair<const char*, const char*> aliases[] = {
        {"brgb", "bgcolor"},     {"frgb", "slidercolor"}, {"rgb2", "peakcolor"},
        {"rgb4", "candicane2"},  {"rgb5", "candicane3"},  {"rgb6", "candicane4"},
        {"rgb7", "candicane5"},  {"rgb8", "candicane6"},  {"rgb9", "candicane7"},
        {"rgb10", "candicane8"},
    };
    for (auto& [alias, colour] : aliases) {
        std::string before = g(b, colour);
        // Three numbers are a complete colour: the missing alpha becomes 1, whatever it was
        // before. Reading back through the colour and then through the alias shows that both reach
        // the same value.
        send(b, std::string(alias) + " 0.25 0.5 0.75");
        EXPECT_EQ(g(b, colour), "0.25 0.5 0.75 1.") << alias;
        EXPECT_EQ(g(b, alias), g(b, colour)) << alias;
        // Each component is limited to 0 to 1 separately: 2 becomes 1, -1 becomes 0, and an alpha
        // given as fourth number is kept.
        send(b, std::string(alias) + " 2 -1 0.5 0.5");  // clamped like the colour itself
        EXPECT_EQ(g(b, colour), "1. 0. 0.5 0.5") << alias;
        (void)before;
    }
    // Aliases are never saved: their colour is, under its own name.
    for (auto& [alias, colour] : aliases) {
        // Saving under both names would put the same colour into the dictionary twice, and on
        // loading the result would then depend on which came last.
        EXPECT_EQ(saved(b).count(alias), 0u) << alias;
        EXPECT_EQ(saved(b).count(colour), 1u) << colour;
    }
}

TEST_F(AttributeTest, AliasInTheCreationDictionarySetsItsColour) {
    // Older saved boxes can name a colour by its alias, so the creation dictionary must resolve
    // aliases just as messages do, including the alpha of 1 for three components.
    t_object* b = make("A", "@frgb 1 0 0 @rgb10 0 1 0");
    EXPECT_EQ(g(b, "slidercolor"), "1. 0. 0. 1.");
    EXPECT_EQ(g(b, "candicane8"), "0. 1. 0. 1.");
}

TEST_F(AttributeTest, ObsoleteAttributesChangeNothing) {
    t_object* b = make("A", "@border_left 3 @bordercolor 1 0 0 1");
    // An obsolete name in a saved box is accepted in silence, unlike an unknown one, which gets a
    // console line in a test below. Removing these attributes from the class would turn old boxes
    // noisy.
    EXPECT_TRUE(tbtest::recorder().console_lines().empty());
    auto before = saved(b);
    // The shapes differ on purpose: one number, two, a symbol, none and a full colour. None may
    // change a saved value.
    for (const char* line : {"border_bottom 4", "border_left 1 2", "border_right foo", "border_top",
                             "bordercolor 0.5 0.5 0.5 1"})
        send(b, line);
    EXPECT_EQ(saved(b), before);
    // The getter reports no atoms at all, not even the colour just sent, so nothing is stored for
    // these names.
    EXPECT_TRUE(get(b, "bordercolor").empty());
    for (const char* o :
         {"border_bottom", "border_left", "border_right", "border_top", "bordercolor"})
        EXPECT_EQ(before.count(o), 0u) << o;
}

// ---- greying setters ----------------------------------------------------------

TEST_F(AttributeTest, StyleSetterClampsTruncatesAndSetsTheDrawPasses) {
    // A ghost bar other than the default, so that the last check in the loop can tell a greyed
    // value that was kept from one that was reset.
    t_object* b = make("A", "@ghostbar 40");
    struct Case {
        const char* value;
        int style;
        int bars, lines;
    };
    // Out-of-range values land on the nearest style: 7 and 1e300 give 5, and -4 gives 0. 1e300
    // fits no integer type, so it must be limited before it is converted. Fractions are cut toward
    // zero: 2.9 gives 2 and -0.5 gives 0. Styles 2 to 5 use neither pass.
    const Case cases[] = {
        {"1", 1, 1, 0},  {"0", 0, 0, 1}, {"7", 5, 0, 0},     {"2.9", 2, 0, 0}, {"-0.5", 0, 0, 1},
        {"-4", 0, 0, 1}, {"3", 3, 0, 0}, {"1e300", 5, 0, 0}, {"4", 4, 0, 0},
    };
    t_tallybank* x = rec(b);
    for (const Case& c : cases) {
        send(b, std::string("setstyle ") + c.value);
        EXPECT_EQ(g(b, "setstyle"), std::to_string(c.style)) << c.value;
        // The record stores the style 10 higher than the attribute reports it, so the getter and
        // the setter both have to convert. Code that reads the field directly must allow for the
        // offset.
        EXPECT_EQ(x->setstyle, c.style + 10) << c.value;
        EXPECT_EQ(x->drawbars, c.bars) << c.value;
        EXPECT_EQ(x->drawlines, c.lines) << c.value;
        // Only style 0 draws a ghost bar. The cases go back and forth between styles, so the flag
        // is seen being cleared as well as set.
        EXPECT_EQ(disabled(b, "ghostbar"), c.style != 0) << c.value;
        EXPECT_EQ(g(b, "ghostbar"), "40") << c.value;
    }
}

TEST_F(AttributeTest, CandycaneSetterEnablesTheColoursInUse) {
    t_object* b = make("A");
    const char* colours[] = {"candicane2", "candicane3", "candicane4", "candicane5",
                             "candicane6", "candicane7", "candicane8"};
    struct Case {
        const char* value;
        int stored;
        int enabled;  // how many of the seven, from the first
    };
    // The value counts one colour outside these seven, so n enables the first n - 1: 4 enables
    // three. The stored number may go up to 23 although no more than seven colours can be enabled.
    // 0 and -9 become 1, and 3.7 becomes 3. Going from 100 back to -9 shows that colours are
    // greyed again too.
    const Case cases[] = {{"0", 1, 0}, {"1", 1, 0},    {"2", 2, 1},  {"4", 4, 3},
                          {"8", 8, 7}, {"100", 23, 7}, {"-9", 1, 0}, {"3.7", 3, 2}};
    for (const Case& c : cases) {
        send(b, std::string("candycane ") + c.value);
        EXPECT_EQ(g(b, "candycane"), std::to_string(c.stored)) << c.value;
        for (int j = 0; j < 7; j++)
            EXPECT_EQ(disabled(b, colours[j]), j >= c.enabled) << c.value << " " << colours[j];
    }
}

TEST_F(AttributeTest, DrawpeaksSetterGreysThePeakColour) {
    t_object* b = make("A");
    // The fraction is cut first and then anything other than zero counts as on: -3 is stored as 1,
    // while 0.4 becomes 0 and leaves the peak colour grey.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"-3", "1", false}, {"0", "0", true}, {"1", "1", false}, {"0.4", "0", true}};
    for (auto& [value, stored, grey] : cases) {
        send(b, std::string("drawpeaks ") + value);
        EXPECT_EQ(g(b, "drawpeaks"), stored) << value;
        EXPECT_EQ(disabled(b, "peakcolor"), grey) << value;
    }
}

// The messages set the passes alone, so they combine in ways no style does,
// until the style is set again.
TEST_F(AttributeTest, DrawMessagesCombineUntilTheStyleIsSetAgain) {
    t_object* b = make("A");
    t_tallybank* x = rec(b);
    // Taking the requests also clears them. Those made while the box was created would otherwise
    // satisfy the redraw check after drawbars.
    norva::take_redraw_requests(b);
    send(b, "drawbars 1");
    EXPECT_EQ(x->drawbars, 1);
    // Both passes are on together, which no style gives: each one sets a single pass or none.
    EXPECT_EQ(x->drawlines, 1);
    EXPECT_GT(norva::take_redraw_requests(b), 0);
    send(b, "drawlines -5");
    send(b, "drawlines 0");
    EXPECT_EQ(x->drawlines, 0);
    // The messages change only the passes, so the attribute still reads 0 although the line pass
    // that style 0 calls for is now off.
    EXPECT_EQ(g(b, "setstyle"), "0");
    // This sets the style to the value it already has, and the passes must still be restored. A
    // setter that returned early on an unchanged value would break this.
    send(b, "setstyle 0");
    EXPECT_EQ(x->drawbars, 0);
    EXPECT_EQ(x->drawlines, 1);
}

TEST_F(AttributeTest, ColorMessageSetsSliderBackgroundAndPeak) {
    // Start colours that differ from what the message sets, so that a part of the message that did
    // nothing would show.
    t_object* b = make("A", "@bgcolor 0.1 0.1 0.1 1 @peakcolor 0 1 0 1");
    t_jrgba palette15{}, palette3{};
    // The expected slider colours come from the host's own palette function and not from literals,
    // so the test checks which index the message picks and not the palette itself.
    set_jrgba_from_boxcolor_index(15, &palette15);
    set_jrgba_from_boxcolor_index(3, &palette3);
    // Builds a four-atom list and prints it with the same function as g, so the palette colour and
    // the attribute are rounded and written alike.
    auto text = [](const t_jrgba& c) {
        Atoms a(4);
        atom_setfloat(&a[0], c.red);
        atom_setfloat(&a[1], c.green);
        atom_setfloat(&a[2], c.blue);
        atom_setfloat(&a[3], c.alpha);
        return str(a);
    };
    // The index is limited at both ends: -2 gives the same black as 0, and 40 gives the colour of
    // index 15.
    const std::pair<const char*, std::string> cases[] = {{"color 0", "0. 0. 0. 1."},
                                                         {"color -2", "0. 0. 0. 1."},
                                                         {"color 3", text(palette3)},
                                                         {"color 40", text(palette15)}};
    for (auto& [line, slider] : cases) {
        // Each case has to turn the background white itself, so the white left by the previous one
        // is painted over first. The next line then drops the redraw request that this set made.
        send(b, "bgcolor 0.2 0.2 0.2 1");
        norva::take_redraw_requests(b);
        send(b, line);
        EXPECT_EQ(g(b, "slidercolor"), slider) << line;
        EXPECT_EQ(g(b, "bgcolor"), "1. 1. 1. 1.") << line;
        EXPECT_EQ(g(b, "peakcolor"), "0.5 0.5 0.5 1.") << line;
        EXPECT_GT(norva::take_redraw_requests(b), 0) << line;
    }
}

// ---- what a set does beyond the field ---------------------------------------

TEST_F(AttributeTest, PaintAttributesRequestARedrawOthersDoNot) {
    t_object* b = make("A");
    norva::take_redraw_requests(b);
    // contdata and compatibility are saved but have no paint property, so changing them must leave
    // the request count at zero.
    send(b, "contdata 2");
    send(b, "compatibility 1");
    EXPECT_EQ(norva::take_redraw_requests(b), 0);
    for (const char* line :
         {"spacing 3", "signed 1", "shadowalpha 0.5", "brgb 1 0 0", "setstyle 1"}) {
        // Each line needs a request of its own, since the check below clears the count every time.
        // brgb is among them because an alias must repaint like the colour it sets.
        send(b, line);
        EXPECT_GT(norva::take_redraw_requests(b), 0) << line;
    }
}

// ---- attributes that messages change ------------------------------------------

// Stands in for the class's notify method while it lives: records the name of
// every attribute the host reports changed, and passes each report on. The
// class is shared by all boxes, so one recorder at a time.
class AttrTouches {
public:
    // Finds the class's entry for "notify" and swaps its function pointer, which affects every box
    // of the class at once. The class must have such a method, and the host must look the function
    // up through this entry for the recorder to see anything.
    AttrTouches() {
        for (auto* m : tbtest::tallybank_class()->method_order)
            if (m->name == gensym("notify")) entry_ = m;
        original_ = reinterpret_cast<notify_fn>(entry_->fn);
        // Set before the function is replaced, because record reaches its recorder only through
        // this pointer.
        current_ = this;
        entry_->fn = reinterpret_cast<method>(&record);
    }
    // Puts the class's own method back first, so that no report can arrive once current_ is null.
    ~AttrTouches() {
        entry_->fn = reinterpret_cast<method>(original_);
        current_ = nullptr;
    }
    // A copy would restore the method a second time, on destruction, and could do so while another
    // recorder is in place.
    AttrTouches(const AttrTouches&) = delete;
    AttrTouches& operator=(const AttrTouches&) = delete;
    // Hands over the names and leaves the list empty, so a later call returns only what was
    // reported in between.
    std::vector<std::string> take() { return std::exchange(names_, {}); }

private:
    // A method entry holds a plain function pointer with no room for an object, so this has to be
    // static and find its recorder through current_. The parameters must match notify_fn, because
    // the host calls it as the original.
    static t_err record(t_object* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
        if (msg == gensym(NORVA_ATTR_MODIFIED) && s) current_->names_.push_back(s->name);
        // Every message is passed on, not only the recorded ones, and the result is returned, so
        // the box behaves as it does without the recorder.
        return current_->original_(x, s, msg, sender, data);
    }
    norva::detail::MethodEntry* entry_ = nullptr;
    notify_fn original_ = nullptr;
    std::vector<std::string> names_;
    static inline AttrTouches* current_ = nullptr;
};

// Messages that write an attribute's field without its setter tell the host:
// a resizing list touches size; range touches settype when the type changed
// and setminmax always, even when its atoms name no range; a list that keeps
// the size, a range of one atom and setmin touch nothing.
TEST_F(AttributeTest, MessagesTouchTheAttributesTheyChange) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* attrs;
        const char* msg;
        Names touched;
    };
    // Integer atoms ask for integer output, so "range 0 127" changes settype from 1 and touches
    // it; "range 0. 127" counts as floating-point and touches settype only if it was 0. With
    // listresize 0 a shorter list leaves the size alone and so reports nothing.
    const Case cases[] = {
        {"@size 4", "list 1 2 3", {"size"}},
        {"@size 3", "list 1 2 3", {}},
        {"@size 4 @listresize 0", "list 1 2 3", {}},
        {"@settype 1", "range 0 127", {"settype", "setminmax"}},
        {"@settype 1", "range 0. 127", {"setminmax"}},
        {"@settype 0", "range 0. 127", {"settype", "setminmax"}},
        {"@settype 1", "range foo 3", {"setminmax"}},
        {"@settype 1", "range 3", {}},
        {"", "setmin 0.5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attrs) + " | " + c.msg);
        t_object* b = make("A", c.attrs);
        send(b, "echo 0");
        // Created after the box, so the reports made while the attributes were being set at
        // creation are not counted.
        AttrTouches touches;
        send(b, c.msg);
        // The order counts too: settype has to be reported before setminmax.
        EXPECT_EQ(touches.take(), c.touched);
        // Each case frees its own box, so it also comes off the fixture's list and is not left
        // there as a dangling pointer. The recorder is still in place at this point and passes on
        // whatever freeing the box reports.
        norva::box_free(b);
        boxes_.pop_back();
    }
}

// Unusable input keeps every saved attribute as it was, and reads nothing past
// the atoms given (a sanitizer build catches over-reads here).
TEST_F(AttributeTest, UnusableInputKeepsThePreviousValues) {
    // None of these values is the default, so falling back to a default shows up just like a
    // zeroed field.
    t_object* b = make("A",
                       "@size 4 @setminmax 0 10 @bgcolor 0.1 0.2 0.3 1 @setstyle 1 "
                       "@candycane 3 @thickness 4 @shadowalpha 0.5");
    auto before = saved(b);
    // Three kinds of unusable input: no atoms, too few atoms, and a symbol where a number belongs.
    // "bgcolor 1 foo 0" has enough atoms but a bad one in the middle, so a setter must check all
    // components before it writes the first.
    for (const char* line : {"bgcolor 1 0",
                             "bgcolor",
                             "bgcolor 1 foo 0",
                             "brgb 1",
                             "rgb4 0.5",
                             "size foo",
                             "size",
                             "setminmax",
                             "setminmax 5",
                             "setminmax 1 foo",
                             "thickness foo",
                             "setstyle foo",
                             "setstyle",
                             "candycane",
                             "candycane bar",
                             "drawpeaks",
                             "orientation vertical",
                             "shadowalpha none",
                             "patching_rect",
                             "patching_size x y",
                             "listresize"})
        send(b, line);
    EXPECT_EQ(saved(b), before);
    EXPECT_EQ(size(b), 4);

    // Not-a-number is unusable too; infinity is clamped where a filter applies.
    t_atom nan = norva::float_atom(std::numeric_limits<double>::quiet_NaN());
    // A single value is already too short for setminmax, which would hide how it treats
    // not-a-number. The pair sent afterwards has the right length and so tests exactly that.
    for (const char* attr : {"shadowalpha", "thickness", "setstyle", "size", "setminmax"})
        norva::attr_set(b, gensym(attr), 1, &nan);
    Atoms nan2 = {nan, nan};
    norva::attr_set(b, gensym("setminmax"), 2, nan2.data());
    EXPECT_EQ(saved(b), before);
    t_atom inf = norva::float_atom(std::numeric_limits<double>::infinity());
    norva::attr_set(b, gensym("shadowblend"), 1, &inf);
    // Unlike not-a-number, infinity has an order, so the filter can bring it down to the upper
    // limit of 1.
    EXPECT_EQ(g(b, "shadowblend"), "1.");
}

TEST_F(AttributeTest, AListForAScalarAttributeUsesItsFirstNumber) {
    t_object* b = make("A");
    send(b, "orientation 0 1 1");
    EXPECT_EQ(g(b, "orientation"), "0");
    send(b, "thickness 3 9");
    EXPECT_EQ(g(b, "thickness"), "3");
}

TEST_F(AttributeTest, UnknownSavedAttributeIsReportedAndSkipped) {
    // The unknown name stands between two known ones, so the checks on size and thickness show
    // that reading goes on after it.
    t_object* b = make("A", "@size 3 @nosuchthing 1 2 @thickness 5");
    ASSERT_NE(b, nullptr);
    auto lines = tbtest::recorder().console_lines();
    // Exactly one line, and an assert, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no attribute \"nosuchthing\""), std::string::npos) << lines[0];
    EXPECT_EQ(size(b), 3);
    EXPECT_EQ(g(b, "thickness"), "5");
}

// An unusable saved value leaves the default, not a zeroed field.
TEST_F(AttributeTest, UnusableSavedValueLeavesTheDefault) {
    t_object* b = make("A", "@thickness foo @setminmax @bgcolor 1 1 @setstyle x");
    EXPECT_EQ(g(b, "thickness"), "2");
    EXPECT_EQ(g(b, "setminmax"), "-1. 1.");
    EXPECT_EQ(g(b, "setstyle"), "0");
    // The default background belongs to the host's style, so it is read from a fresh box and not
    // written out here. Two components are too few for a colour.
    EXPECT_EQ(g(b, "bgcolor"), g(make("B"), "bgcolor"));
}

// ---- legacy defaults ---------------------------------------------------------

TEST_F(AttributeTest, OldFormatBoxesTakeTheLegacyColours) {
    // The third argument makes this a box in the old format. Its white background and black
    // sliders are the legacydefault values from the property table, used because the box names no
    // colours itself.
    t_object* old = make("A", "", "0 0 20 140 -1 1 4 2673");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(g(old, "bgcolor"), "1. 1. 1. 1.");
    EXPECT_EQ(g(old, "slidercolor"), "0. 0. 0. 1.");
    // Only the listed colours: the peak colour keeps the host's style.
    t_object* modern = make("B");
    // peakcolor has no legacydefault, so there is nothing to put in place of the host's colour.
    EXPECT_EQ(g(old, "peakcolor"), g(modern, "peakcolor"));
    // Keeps the test meaningful: if the host's own background were white, the first check would
    // pass without any legacy default being applied.
    EXPECT_NE(g(modern, "bgcolor"), "1. 1. 1. 1.");
    // A colour the old box saves itself wins over its legacy default.
    t_object* given = make("C", "@slidercolor 0 0 1 1", "0 0 20 140");
    EXPECT_EQ(g(given, "slidercolor"), "0. 0. 1. 1.");
    EXPECT_EQ(g(given, "bgcolor"), "1. 1. 1. 1.");
}

// ---- save and new ------------------------------------------------------------

TEST_F(AttributeTest, SaveThenNewGivesTheSameAttributes) {
    t_object* a = make("A");
    // The plain settings all move away from their defaults, so one that was not saved would come
    // back different. Some colours are set through aliases, frgb and rgb7, and must return under
    // the colour's own name. The range is given high end first and has to survive in that order.
    for (const char* line : {"size 7",
                             "setminmax 5 -2.5",
                             "orientation 0",
                             "setstyle 3",
                             "settype 0",
                             "contdata 2",
                             "drawpeaks 1",
                             "signed 1",
                             "compatibility 1",
                             "listresize 0",
                             "thickness 6",
                             "spacing 2",
                             "ghostbar 30",
                             "candycane 5",
                             "bgcolor 0.1 0.2 0.3 0.4",
                             "frgb 0.5 0.6 0.7",
                             "peakcolor 1 0 0 1",
                             "rgb7 0.2 0.4 0.6 0.8",
                             "candicane8 0 0 0 0",
                             "shadowalpha 0.3",
                             "shadowblend 0.7",
                             "shadowproportion 0.9",
                             "shadowperbar 0",
                             "shadoworientation 6",
                             "patching_rect 10 20 300 50"})
        send(a, line);
    AttrList s = norva::box_save(a);
    std::string err;
    t_object* b = norva::box_new(tbtest::tallybank_class(), {}, s, &err);
    ASSERT_NE(b, nullptr) << err;
    // This box was not created by the fixture's make, so it is added to the fixture's list by
    // hand.
    boxes_.push_back(b);
    EXPECT_EQ(saved(b), saved(a));
    // The 29 are 14 main attributes, 10 colours and 5 shadow settings. Aliases and obsolete names
    // are not counted, so a new saved attribute means raising this number.
    EXPECT_EQ(saved(a).size(), 31u);  // 29 attributes, the rectangle and parameter mode
    // The greying follows the values.
    for (t_symbol* name : norva::class_attr_names(tbtest::tallybank_class()))
        EXPECT_EQ(object_attr_getdisabled(b, name), object_attr_getdisabled(a, name)) << name->name;
    // A name or value that creation did not accept could still leave equal maps if it matched a
    // default; an unknown name would at least print a line here.
    EXPECT_TRUE(tbtest::recorder().console_lines().empty());
}

// The same through norva-run: what "save" prints, "new" accepts.
TEST_F(AttributeTest, SavedLineMakesTheSameBoxInTheRunner) {
    std::string out, err;
    // The range end 0.1 has no exact binary form, so it also tests that the printed number reads
    // back as the same value.
    ASSERT_EQ(tbtest::run_norva("new A tallybank @size 3 @setstyle 4 @candycane 2\n"
                                "A brgb 0.5 0.25 0.125\nA setminmax 0 0.1\nsave A\n",
                                out, err),
              0)
        << err;
    const std::string prefix = "A save tallybank ";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    std::string attrs = out.substr(prefix.size());
    // The attributes are pasted into the middle of a command line below, so the newline that ends
    // the output has to go.
    attrs.erase(attrs.find_last_not_of('\n') + 1);
    EXPECT_NE(attrs.find("@setstyle 4"), std::string::npos) << attrs;
    // Set through the alias with three numbers, saved under the colour's own name with the alpha
    // filled in.
    EXPECT_NE(attrs.find("@bgcolor 0.5 0.25 0.125 1."), std::string::npos) << attrs;

    std::string out2;
    ASSERT_EQ(tbtest::run_norva("new B tallybank " + attrs + "\nsave B\nattrinfo B candicane3\n",
                                out2, err),
              0)
        << err;
    // Saving the remade box must give the same text character for character, so the order of the
    // attributes and the way numbers are written have to be stable too.
    EXPECT_EQ(out2.substr(0, out2.find('\n')), "B save tallybank " + attrs);
    EXPECT_NE(out2.find("B attrinfo candicane3 label \"Candycane Color 2\"\n"), std::string::npos)
        << out2;
    // candycane 2 enables only the first of the seven colours, so candicane3, the second, must be
    // greyed in the new box as well.
    EXPECT_NE(out2.find("B attrinfo candicane3 disabled 1\n"), std::string::npos) << out2;
}

// Another thread (the painter) reads attributes while messages set them: the
// host's field access must be race-free (a ThreadSanitizer build checks it).
TEST_F(AttributeTest, AttributesReadWhileAnotherThreadSetsThem) {
    // The background starts opaque with components of 0, and the writer stores only 0 and 1 with
    // alpha 1. Any other value the reader sees was therefore never stored.
    t_object* b = make("A", "@bgcolor 0 0 0 1");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer touches just what the reader looks at: the colour, a plain number and,
        // through setstyle, the greyed state of ghostbar, which changes on every round.
        for (int i = 0; !stop.load(); i++) {
            send(b, i % 2 ? "bgcolor 1 1 1 1" : "bgcolor 0 0 0 1");
            send(b, i % 2 ? "thickness 3" : "candycane 5");
            send(b, i % 2 ? "setstyle 1" : "setstyle 0");
        }
    });
    // Components are stored one by one: a reader may see a mix of two colours
    // for a moment, but never a component value that was not stored.
    long strange = 0;
    // Odd values are counted and judged after the join. An assert inside this loop would return
    // while the thread is still joinable, and destroying such a std::thread ends the whole
    // program.
    for (int i = 0; i < 20000; i++) {
        t_jrgba c{};
        object_attr_getjrgba(b, gensym("bgcolor"), &c);
        strange += (c.red != 0 && c.red != 1) || (c.blue != 0 && c.blue != 1) || c.alpha != 1;
        (void)object_attr_getlong(b, gensym("thickness"));
        (void)object_attr_getdisabled(b, gensym("ghostbar"));
    }
    stop = true;
    writer.join();
    EXPECT_EQ(strange, 0);
}

// Saved settings come back before anything else runs: parameter mode given
// with a bank of several sliders makes the parameter a Blob at creation.
TEST_F(AttributeTest, ParameterModeIsSavedAndRestored) {
    // The mode is given before the size, yet the type must reflect all eight sliders, so it cannot
    // be fixed at the moment parameter_enable is read.
    t_object* a = make("A", "@parameter_enable 1 @size 8");
    EXPECT_EQ(g(a, "parameter_enable"), "1");
    // Starts at a value that cannot pass for the expected type, in case the call returned 0
    // without writing one.
    long type = -1;
    ASSERT_EQ(norva::param_type(a, type), 0);
    EXPECT_EQ(type, PARAM_TYPE_BLOB);
    EXPECT_EQ(saved(a)["parameter_enable"], "1");
}

}  // namespace
