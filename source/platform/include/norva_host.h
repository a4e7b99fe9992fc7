// The host's side of the host layer: what norva-run, the tests, the benchmarks
// and the validator use to load modules and drive boxes as Norva would.
// Modules never include this header.
//
// Error model: calls return a t_err or a bool and fill a message string where
// one is given; nothing throws. A call that returns a list returns it empty
// when memory runs out, never a part of it. Thread tags as in norva_base.h.
#ifndef NORVA_HOST_H
#define NORVA_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva.h"

// The host API is C++ and is exported from libnorva as a whole.
#pragma GCC visibility push(default)

namespace norva {

using Atoms = std::vector<t_atom>;
using AttrEntry = std::pair<t_symbol*, Atoms>;  // an attribute name and its atoms
using AttrList = std::vector<AttrEntry>;

// ---- Diagnostics -------------------------------------------------------------
// Input the host accepted without a word, because the box's own answer to it
// is silence: a misspelt message that the class's catch-all swallows, a value
// an attribute cannot hold. A tool shows them (norva-run as warnings with the
// script's line, the Pd bridge as Pd errors); the box behaves the same either
// way. Delivered to HostEvents::on_diagnostic on the thread that sent the
// input, before the message reaches the catch-all (catch_all) or after the
// attribute kept its value (the others).
enum class DiagnosticKind {
    catch_all,       // a message only the class's "anything" took: the class
                     // registers no method and no attribute of that name
    no_inlet,        // a box that set no first inlet dropped the message
    attr_refused,    // an attribute refused a value of the wrong kind or none
    attr_short,      // an attribute of several numbers was given fewer than
                     // it takes; its setter had them all the same
    unknown_attr,    // a creation argument names no attribute of the class
    missing_value,   // a creation argument names an attribute but gives no value
    unused_args,     // positional creation arguments the class made nothing
                     // of (no "stdargs", or one that added no entry)
    lock_reentered,  // a thread locks a mutex it holds (only while watch_locks
                     // is on): it is about to wait for itself forever
};
struct Diagnostic {
    DiagnosticKind kind;
    t_object* box;     // the box the input was for (it may have no name yet)
    t_symbol* name;    // the selector or attribute name
    std::string text;  // one line saying what happened, without the box's name
};
// The kind as one word ("catch-all", "no-inlet", "attr-refused",
// "attr-short", "unknown-attr", "missing-value", "unused-args",
// "lock-reentered"). [any thread]
const char* diagnostic_kind_word(DiagnosticKind kind);  // [any thread]

// ---- Observers -------------------------------------------------------------
// One set of observers for the process; each callback runs on the thread that
// caused the event, so it must be safe from any thread. Unset ones are skipped.
enum class ConsoleKind { error, warn, post };
struct HostEvents {
    // A message from outlet `outlet` (0 leftmost) of `box`: int, float and
    // list messages arrive with the selectors "int", "float" and "list".
    std::function<void(t_object* box, int outlet, t_symbol* sel, long ac, const t_atom* av)>
        on_outlet;
    std::function<void(t_object* box, ConsoleKind kind, const std::string& text)> on_console;
    std::function<void(t_object* box, t_symbol* msg)> on_notify;
    std::function<void(t_object* box)> on_redraw;  // after every jbox_redraw
    // What the host let pass that a person probably did not mean (see
    // Diagnostic above); the box's own console lines are unchanged by it.
    std::function<void(const Diagnostic& d)> on_diagnostic;
};
void set_host_events(HostEvents events);  // [main thread], before boxes exist

// ---- Modules -----------------------------------------------------------------
// Folders searched for a module named after its class ("tallybank.so"), in
// order: those added here (a tool's --modules), then the folders of the
// environment variable NORVA_MODULE_PATH (separated by ':', read at each
// search), then the folder of the modules that come with libnorva
// (built_module_dir). A folder appears once, at its first place.
void add_module_dir(const std::string& dir);  // [main thread]
// The folders in the order a search visits them, whether they exist or not,
// for messages that say where a module was looked for. [main thread]
std::vector<std::string> module_search_path();
// The folders of module_search_path joined with ", ", for such messages.
std::string module_search_path_text();  // [main thread]
// The class of that name: loads its module with the operating system's loader
// and calls its ext_main once, the first time. Null with *err set on failure;
// when no folder holds the module, *err lists the folders searched.
t_class* find_class(const std::string& name, std::string* err);  // [main thread]
// The module folder that comes with this libnorva: LIBDIR/norva/modules in an
// installed tree (LIBDIR holding the library), else the build tree's modules/
// beside its lib/. [any thread]
std::string built_module_dir();
// The class names of the module files in the folders searched, in search
// order, each once (a name in an earlier folder hides the same name later).
std::vector<std::string> module_class_names();  // [main thread]
// The properties resource of the module that defined the class (its raw
// bytes, a JSON object), "" when the module carries none or is not loaded.
std::string module_properties(const std::string& class_name);  // [any thread]

// ---- Boxes -------------------------------------------------------------------
// Creates a box: `positional` atoms in the old argument form go through the
// class's "stdargs" into the dictionary (which is then marked legacy), then
// `attrs` are appended. Null with *err set when the class refuses.
t_object* box_new(t_class* c, const Atoms& positional, const AttrList& attrs,
                  std::string* err);  // [main thread]
// Frees the box and cuts every connection into and out of it, at a cost of
// its own connections; no message may still be on its way to it.
void box_free(t_object* box);                               // [main thread]
void box_set_name(t_object* box, const std::string& name);  // [main thread]
std::string box_name(t_object* box);                        // "" when unnamed [any thread]
t_rect box_rect(t_object* box);                             // its patching_rect [any thread]

// A public message through the box's inlet: a registered message, else an
// attribute, else "anything", else a console error naming the box. Private
// selectors are refused the same way. [any thread]
t_err send_message(t_object* box, t_symbol* sel, long ac, t_atom* av);
// Also deliver messages from `outlet` of `from` to the inlet of `to`; false
// for a freed box or an outlet it does not have.
bool connect(t_object* from, int outlet, t_object* to);  // [main thread]
// The connections made from the box: (outlet, target) pairs, outlet 0
// leftmost, each outlet's targets in order of connection. [any thread]
std::vector<std::pair<int, t_object*>> connections(t_object* from);
int outlet_count(t_object* box);  // [any thread]

// The class's messages in order of registration, with their signature codes
// (SIG_PRIVATE for those only the host calls). [any thread]
std::vector<std::pair<t_symbol*, long>> class_method_names(t_class* c);
// The selectors the class's catch-all answers (class_anything_understands),
// by name. [any thread]
std::vector<t_symbol*> class_anything_words(t_class* c);

// ---- Attributes --------------------------------------------------------------
// The value through the attribute's getter. [any thread]
t_err attr_get(t_object* box, t_symbol* name, Atoms& out);
// Sets through the attribute's filter and setter, which may notify and
// redraw. [any thread] [not with the object's lock]
t_err attr_set(t_object* box, t_symbol* name, long ac, t_atom* av);
// Registered properties of the attribute, in order, and its disabled state.
// [any thread]
bool attr_info(t_object* box, t_symbol* name, AttrList& props, bool& disabled);
// The class's attributes in order of registration (aliases and obsolete ones
// too). [any thread]
std::vector<t_symbol*> class_attr_names(t_class* c);
// Every attribute flagged "save", with its current value, in registration
// order. [any thread]
AttrList box_save(t_object* box);

// ---- Drawing -----------------------------------------------------------------
// A view into which a box paints: a Cairo image (or SVG) surface of the box's
// size, optionally recording every jgraphics call made on its context.
struct DrawCall {
    std::string op;            // "set_source_rgba", "rectangle", "fill", ...
    std::vector<double> args;  // numeric arguments in order
};
// Made, painted into and read on one thread at a time: a consumer on
// another thread takes what it needs after the paint returns.
// [drawing thread], each call
class View {
public:
    enum class Kind { image, svg };
    // width and height in pixels (fractions allowed; the image is rounded up).
    static std::unique_ptr<View> create(Kind kind, double width, double height,
                                        const std::string& svg_path = "");
    virtual ~View() = default;
    virtual t_object* object() = 0;  // what paint receives
    virtual void set_recording(bool on) = 0;
    // Image pixels to a box pixel, 1 to kMaxScale, for the next paints of an
    // image view: the box still draws in its own pixels, onto an image `scale`
    // times as wide and high. False, and nothing changed, outside that range.
    static constexpr int kMaxScale = 4;
    virtual bool set_scale(int scale) = 0;
    // The scale of the latest paint: 1 for an SVG view; smaller than asked
    // for a box whose image would pass Cairo's side of 32767 pixels or the
    // pixels of the largest box at scale 1.
    virtual int scale() const = 0;
    virtual const std::vector<DrawCall>& calls() const = 0;
    virtual void clear_calls() = 0;
    // RGBA 0..255, unpremultiplied, of pixel (x, y) of an image view.
    virtual bool pixel(int x, int y, uint8_t rgba[4]) const = 0;
    virtual bool write_png(const std::string& path) const = 0;
    // The image as PNG bytes in `out`; false for an SVG view or on failure.
    virtual bool png_bytes(std::string& out) const = 0;
    virtual bool finish() = 0;  // completes an SVG file
};
// Paints the box once into the view, sized to the box's rectangle times the
// view's scale. [drawing thread]
t_err box_paint(t_object* box, View& view);
// RGBA 0..255, unpremultiplied, of pixel (x, y) of an image surface; false
// outside it. For looking at an object's offscreen images. [any thread]
bool surface_pixel(t_jsurface* s, int x, int y, uint8_t rgba[4]);
// Cairo objects (contexts, surfaces, patterns) the host layer has made so
// far, for counting what a paint creates. [any thread]
long graphics_objects_created();
// Redraw requests since the last take (0 when none; requests made at the same
// time on several threads may count as one). [any thread]
long take_redraw_requests(t_object* box);

// ---- Mouse -------------------------------------------------------------------
enum class MouseKind { down = 1, drag = 2, up = 3 };
// Delivers mt_mousedown / mt_mousedrag / mt_mouseup with the box-local point.
t_err box_mouse(t_object* box, MouseKind kind, double x, double y, int touch,
                uint32_t modifiers);  // [drawing thread]
// Proposes a size through the class's "oksize" (which may change it; its
// return value is ignored), holds it to NORVA_BOX_MAX_SIDE, applies it and
// returns what the box now has. [main thread] [not with the object's lock]
t_rect box_propose_size(t_object* box, double width, double height);

// ---- Host integration --------------------------------------------------------
// A preset snapshot: binds a buffer to "_preset", sends "preset", unbinds;
// returns what was appended (one entry per binbuf_insert). [main thread]
std::vector<Atoms> box_preset(t_object* box);
// The stored value through the class's getvalueof / setvalueof. [any thread]
// [not with the object's lock]
t_err box_getvalue(t_object* box, Atoms& out);
t_err box_setvalue(t_object* box, long ac, t_atom* av);
// Parameter mode: switches the inherited parameter_enable attribute; the
// type and range as the class's parameter mapping gives them. [any thread]
// [not with the object's lock]
t_err param_enable(t_object* box, bool on);
t_err param_type(t_object* box, long& type);
t_err param_getrange(t_object* box, double& lo, double& hi);
t_err param_setrange(t_object* box, double lo, double hi);
// Whether the box is one value, which a controller's range can drive, by its
// class's mapping; NORVA_ERR_NOT_FOUND for a class that registered none.
t_err param_is_single(t_object* box, bool& single);  // [not with the object's lock]
// Assistance text; `wrote` is false when the object left the buffer
// untouched. [any thread]
std::string box_assist(t_object* box, long kind, long index, bool& wrote);
// Runs every installed quit task once, in order of installation. A host
// calls it when it quits; tests may call it again to reset module state.
// [main thread]
void run_quit_tasks();

// ---- For validators ----------------------------------------------------------
// What a checker needs to see that the host layer knows and a box cannot hide.
//
// Host objects alive now, by kind: what a module made through the host and
// has not freed. A box that leaves one behind after its free leaks it.
struct LiveHostObjects {
    long mutexes = 0;       // systhread_mutex_new without systhread_mutex_free
    long outlets = 0;       // outlet_new; freed with their object
    long dictionaries = 0;  // dictionary_new without object_free
    long images = 0;        // jgraphics_image_surface_create without _destroy
    long patterns = 0;      // jgraphics_pattern_create_linear without _destroy
    long allocations = 0;   // sysmem blocks not yet freed
};
LiveHostObjects live_host_objects();  // [any thread]
// Message loops the host's guard has cut since the process began: a loop
// counts here only when a message really came back to an outlet still
// sending it. [any thread]
long loops_cut();
// Keeps each mutex's holder, so that a thread locking a mutex it holds is
// reported (DiagnosticKind::lock_reentered) before it waits for itself.
// Costs a word written per lock; off by default. [main thread], before boxes
void watch_locks(bool on);
// Whether messages sent to the box reach anything: false for a box whose
// class is a box class and that never set its first inlet. [any thread]
bool box_has_inlet(t_object* box);
// The class declared a check of its objects' invariants (class_invariants).
bool class_has_invariants(t_class* c);  // [any thread]
// The first broken invariant of the box as its class's check describes it,
// "" when all hold or the class declares none. Without `whole`, only what
// the object's lock guards. [takes the object's lock]
std::string box_invariant_fault(t_object* box, bool whole);

// ---- Faults, for tests -------------------------------------------------------
// [any thread], each; they act on every thread's allocations at once.
namespace faults {
void fail_nth_allocation(long n);  // the n-th allocation from now fails (1 = next); 0 off
void fail_above(long bytes);       // every allocation above this size fails, images too; 0 off
void reset();                      // no injected faults
long allocation_count();           // successful sysmem allocations so far
long live_allocations();           // allocated and not yet freed
}  // namespace faults

// The interned symbol for a name, as gensym. For a host that lives inside
// another environment whose own C names (gensym, outlet_float, ...) clash with
// libnorva's: it links only these namespaced calls and never a C name of
// libnorva, which would bind to the environment's. [any thread]
t_symbol* intern(const char* name);
// The symbol of that text if one was ever made, else null; makes none, so
// that a host can tell which words from outside would be new (symbols are
// never freed). [any thread]
t_symbol* find_symbol(std::string_view text);
// How many symbols exist now. [any thread]
size_t symbol_count();

// Symbols and atoms, for callers' convenience. [any thread]
inline t_atom long_atom(t_atom_long v) {
    t_atom a{};
    atom_setlong(&a, v);
    return a;
}
inline t_atom float_atom(double v) {
    t_atom a{};
    atom_setfloat(&a, v);
    return a;
}
inline t_atom sym_atom(const char* s) {
    t_atom a{};
    atom_setsym(&a, gensym(s));
    return a;
}
// The same atoms in the same order: integers, symbols and objects by value,
// floats bit for bit (so -0 is not 0), except that any NaN equals any NaN.
// [any thread]
bool same_atoms(const Atoms& a, const Atoms& b);

}  // namespace norva

#pragma GCC visibility pop

#endif
