// The module's entry point: builds the tallybank class once, with its message
// table, attributes, obsolete method, parameter mapping and symbol cache.
#include "class/class.h"
#include "class/thunk.h"
#include "drawing/drawing.h"
#include "integration/integration.h"
#include "mouse/mouse.h"
#include "record/invariants.h"
#include "values/values.h"

namespace {

// A message's entry in the class's "methods" table, or null when the table or
// the entry is missing; the marks that need it are then skipped.
t_object* method_entry(t_class* c, const char* name) {
    // The table comes back as a plain object pointer, so it has to be cast before the hashtab call
    // can take it.
    t_object* table = class_extra_lookup(c, gensym("methods"));
    if (!table) return nullptr;
    // Starts as null because the lookup's result code is not checked: a name that is not found and
    // leaves the output untouched then comes back as null, which both callers test for.
    t_object* entry = nullptr;
    hashtab_lookup(reinterpret_cast<t_hashtab*>(table), gensym(name), &entry);
    return entry;
}

// Finds the entry by name, so it must run after the class_addmethod call for that name; run
// earlier, it would find nothing and silently leave the message unmarked. The mark is stored as a
// long attribute with the value 1.
void mark_method(t_class* c, const char* name, const char* mark) {
    if (t_object* entry = method_entry(c, name))
        object_addattr_parse(entry, mark, gensym("long"), 0, "1");
}

// Old patches may still send "setborder"; the host's obsolete handler answers it.
void register_obsolete_setborder(t_class* c) {
    // Without a table the entry could not be marked afterwards, so the handler is not added
    // either.
    if (!class_extra_lookup(c, gensym("methods"))) return;
    // An existing "setborder" entry keeps its own handler; the host's obsolete one is added only
    // where there is none.
    if (!method_entry(c, "setborder"))
        class_addmethod(c, reinterpret_cast<method>(&object_method_obsolete), "setborder",
                        SIG_VARIADIC);
    // Looked up afresh, since the entry may have been created just above. Both marks are applied
    // whether it was new or already there.
    if (t_object* entry = method_entry(c, "setborder")) {
        object_addattr_parse(entry, "invisible", gensym("long"), 0, "1");
        object_addattr_parse(entry, "obsolete", gensym("long"), 0, "1");
    }
}

// Each signature has to agree with what the handler takes after the record: tallybank_drawbars
// takes one t_atom_long and is SIG_LONG, tallybank_scrollclear takes nothing and is SIG_NONE.
// TB_METHOD casts the thunk to an untyped method, so the compiler cannot catch a mismatch here.
void register_messages(t_class* c) {
    class_addmethod(c, TB_METHOD(tallybank_paint), "paint", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_bang), "bang", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_int), "int", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_float), "float", SIG_FLOAT);
    class_addmethod(c, TB_METHOD(tallybank_list), "list", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_recall_preset), "recall_preset", SIG_VARIADIC);
    mark_method(c, "recall_preset", "undocumented");
    class_addmethod(c, TB_METHOD(tallybank_set), "set", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_select), "select", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_setlist), "setlist", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_color), "color", SIG_LONG);
    mark_method(c, "color", "undocumented");
    class_addmethod(c, TB_METHOD(tallybank_scrollclear), "scrollclear", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_copy), "copy", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_paste), "paste", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_pastereplace), "pastereplace", SIG_NONE);
    // Installed once with the class and passed without a thunk: it takes no record, so freeing the
    // clipboard is tied to the host quitting and not to the end of any one object.
    quittask_install(&tallybank_clipboard_free);
    class_addmethod(c, TB_METHOD(tallybank_oksize), "oksize", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_mt_mousedown), "mt_mousedown", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_mt_mousedrag), "mt_mousedrag", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_mt_mouseup), "mt_mouseup", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_drawbars), "drawbars", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_drawlines), "drawlines", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_peakreset), "peakreset", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_interp), "interp", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_echo), "echo", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_max), "max", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_min), "min", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_range), "range", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_setmin), "setmin", SIG_FLOAT);
    class_addmethod(c, TB_METHOD(tallybank_setmax), "setmax", SIG_FLOAT);
    class_addmethod(c, TB_METHOD(tallybank_fetch), "fetch", SIG_LONG);
    class_addmethod(c, TB_METHOD(tallybank_maximum), "maximum", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_minimum), "minimum", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_sum), "sum", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_normalize), "normalize", SIG_FLOAT);
    class_addmethod(c, TB_METHOD(tallybank_quantiles), "quantiles", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_anything), "anything", SIG_VARIADIC);
    class_addmethod(c, TB_METHOD(tallybank_preset), "preset", SIG_NONE);
    class_addmethod(c, TB_METHOD(tallybank_assist), "assist", SIG_PRIVATE);
    // A host function, cast directly: the thunk template matches only functions whose first
    // parameter is a t_tallybank*.
    class_addmethod(c, reinterpret_cast<method>(&inspector_open), "info", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_getvalueof), "getvalueof", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_setvalueof), "setvalueof", SIG_PRIVATE);
    // stdargs runs before any object exists: it takes the dictionary, not a record.
    class_addmethod(c, reinterpret_cast<method>(&tallybank_stdargs), "stdargs", SIG_PRIVATE);
    class_addmethod(c, TB_METHOD(tallybank_notify), "notify", SIG_PRIVATE);
}

void register_parameter_mapping(t_class* c) {
    // The callbacks go through TB_CALLBACK, which keeps their exact types, so the compiler checks
    // them against the struct's fields. The symbol is made with gensym here because ext_main fills
    // the symbol cache only after this function has run.
    const t_param_mapping mapping = {
        16,
        3,
        TB_CALLBACK(tallybank_param_getrange),
        TB_CALLBACK(tallybank_param_setrange),
        gensym("setminmax"),
        TB_CALLBACK(tallybank_param_is_single),
        0,
    };
    class_parameter_mappable(c, &mapping);
}

// gensym gives the same pointer for the same text, so code elsewhere can use these fields without
// a lookup by string; tallybank_paint reads bgcolor this way on each paint. The spelling is what
// counts, and it is case sensitive.
void fill_symbol_cache() {
    tallybank_symbols& s = tallybank_sym;
    s.modified = gensym("modified");
    s.list = gensym("list");
    // The field and its text differ: this holds "_preset", which is a different symbol from the
    // "preset" message registered above.
    s.preset = gensym("_preset");
    s.hash_m = gensym("#M");
    s.cont_data = gensym("cont_data");
    s.setcontdata = gensym("setcontdata");
    // "peakhold" and "peak_hold" are two separate symbols, so each needs its own field.
    s.peakhold = gensym("peakhold");
    s.peak_hold = gensym("peak_hold");
    s.setpeakhold = gensym("setpeakhold");
    s.peak_reset = gensym("peak_reset");
    s.interpolate = gensym("interpolate");
    s.setone = gensym("setone");
    s.pixborder = gensym("pixborder");
    s.displayonly = gensym("displayonly");
    s.setMessage = gensym("setMessage");
    s.setorientation = gensym("setorientation");
    s.settype = gensym("settype");
    s.setminmax = gensym("setminmax");
    s.slidercolor = gensym("slidercolor");
    s.peakcolor = gensym("peakcolor");
    s.parameter_enable = gensym("parameter_enable");
    s.bgcolor = gensym("bgcolor");
    s.ghostbar = gensym("ghostbar");
    const char* const candicane[] = {"candicane2", "candicane3", "candicane4", "candicane5",
                                     "candicane6", "candicane7", "candicane8"};
    // The index runs two behind the number in the name: candicane[0] holds "candicane2" and
    // candicane[6] holds "candicane8". The bound 7 must stay equal to the number of names listed.
    for (int i = 0; i < 7; i++) s.candicane[i] = gensym(candicane[i]);
}

}  // namespace

// Runs once, before any instance exists; the order of the steps is the order
// in which the host sees the registrations. [registration]
extern "C" NORVA_EXPORT void ext_main(void*) {
    tallybank_common_symbols = common_symbols_gettable();
    // tallybank_new is passed without a thunk, as no record exists before it runs, while
    // tallybank_free receives one and needs the adapter. The size given is that of the whole
    // t_tallybank, not just its box header.
    t_class* c = class_new("tallybank", &tallybank_new, TB_CALLBACK(tallybank_free),
                           long(sizeof(t_tallybank)), nullptr, SIG_VARIADIC);
    jbox_initclass(c, NORVA_BOXCLASS_STYLED);
    class_setflags(c, NORVA_CLASS_UI_BOX);
    register_messages(c);
    tallybank_register_attributes(c);
    // Comes after register_messages, so a "setborder" handler added there would be found and kept.
    register_obsolete_setborder(c);
    tallybank_register_obsolete_attributes(c);
    // Set before class_register, so the global is already valid once the host can look the class
    // up by name.
    tallybank_class = c;
    class_register(gensym("box"), c);
    register_parameter_mapping(c);
    fill_symbol_cache();
    tallybank_register_legacy_selectors(c);
    class_invariants(c, &tallybank_invariants);
}
