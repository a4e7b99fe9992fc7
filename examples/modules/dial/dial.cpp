// dial: a round control that shows its value as an arc and as a number, for
// module authors to start from. A float sets it and sends it, "set" sets it
// quietly, a vertical drag turns it; its range is the saved attribute "range".
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>

#include "norva.h"

namespace {

// One box. Its mutex guards `value` and `range`: messages may arrive on any
// thread while the drawing thread paints and delivers the mouse. The drag
// fields belong to the drawing thread alone.
struct t_dial {
    t_jbox box;               // must come first: the host's header of a box
    void* out;                // the one outlet: the value, as a float
    t_systhread_mutex mutex;  // null only while the box is being made
    double value;             // within range[0]..range[1]
    double range[2];          // the attribute "range": low, high; low <= high
    double drag_y;            // pixels: where the drag started
    double drag_value;        // the value when it started
};

t_class* dial_class = nullptr;

t_dial* self(t_object* x) { return reinterpret_cast<t_dial*>(x); }

// Stores v held within the range; false (nothing stored) for NaN.
// [with the box's lock]
bool store_locked(t_dial* x, double v) {
    if (std::isnan(v)) return false;
    x->value = std::clamp(v, x->range[0], x->range[1]);
    return true;
}

// Sets the value and redraws; then, when `send`, sends the value from the
// outlet. The lock is let go first: what the outlet reaches may send back to
// this very box. [any thread] [takes the box's lock]
void dial_set_value(t_dial* x, double v, bool send) {
    double now;
    {
        norva::scoped_lock lock(x->mutex);
        if (!store_locked(x, v)) return;
        now = x->value;
    }
    jbox_redraw(&x->box);
    if (send) outlet_float(x->out, now);
}

void dial_float(t_object* x, double v) { dial_set_value(self(x), v, true); }
void dial_int(t_object* x, t_atom_long n) { dial_set_value(self(x), double(n), true); }
void dial_set(t_object* x, double v) { dial_set_value(self(x), v, false); }

void dial_bang(t_object* ob) {
    t_dial* x = self(ob);
    double now;
    {
        norva::scoped_lock lock(x->mutex);
        now = x->value;
    }
    outlet_float(x->out, now);
}

// ---- the attribute "range" -------------------------------------------------------

t_err dial_range_get(t_object* ob, t_object*, long* ac, t_atom** av) {
    t_dial* x = self(ob);
    char alloc = 0;
    if (atom_alloc_array(2, ac, av, &alloc) != NORVA_ERR_NONE) return NORVA_ERR_OUT_OF_MEM;
    norva::scoped_lock lock(x->mutex);
    atom_setfloat(*av, x->range[0]);
    atom_setfloat(*av + 1, x->range[1]);
    *ac = 2;
    return NORVA_ERR_NONE;
}

// Two finite numbers, in either order; anything else is refused and the
// range kept. The value is held within the new range.
t_err dial_range_set(t_object* ob, t_object*, long ac, t_atom* av) {
    t_dial* x = self(ob);
    const double a = ac >= 2 && av ? atom_getfloat(av) : NAN;
    const double b = ac >= 2 && av ? atom_getfloat(av + 1) : NAN;
    if (!std::isfinite(a) || !std::isfinite(b)) {
        object_error(ob, "range needs two finite numbers");
        return NORVA_ERR_BAD_ARG;
    }
    norva::scoped_lock lock(x->mutex);
    x->range[0] = std::min(a, b);
    x->range[1] = std::max(a, b);
    store_locked(x, x->value);
    return NORVA_ERR_NONE;
}

// ---- drawing and the mouse ---------------------------------------------------------

constexpr double kStart = 0.75 * std::numbers::pi;  // the low end, lower left
constexpr double kSweep = 1.5 * std::numbers::pi;   // to the high end, lower right

void dial_paint(t_object* ob, t_object* view) {
    t_dial* x = self(ob);
    t_jgraphics* g = patcherview_get_jgraphics(view);
    t_rect r{};
    jbox_get_rect_for_view(ob, view, &r);
    double value, lo, hi;
    {
        norva::scoped_lock lock(x->mutex);
        value = x->value;
        lo = x->range[0];
        hi = x->range[1];
    }
    const double share = hi > lo ? (value - lo) / (hi - lo) : 0.0;  // 0..1

    jgraphics_set_source_rgba(g, 0.13, 0.14, 0.16, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);

    const double cx = r.width / 2, cy = r.height / 2;
    const double thick = std::max(2.0, std::min(r.width, r.height) / 10);
    const double radius = std::max(1.0, std::min(r.width, r.height) / 2 - thick);
    jgraphics_set_line_width(g, thick);
    jgraphics_set_line_cap(g, NORVA_LINE_CAP_ROUND);
    jgraphics_set_source_rgba(g, 0.32, 0.34, 0.38, 1);  // the track
    jgraphics_arc(g, cx, cy, radius, kStart, kStart + kSweep);
    jgraphics_stroke(g);
    jgraphics_set_source_rgba(g, 0.96, 0.62, 0.18, 1);  // the value
    jgraphics_arc(g, cx, cy, radius, kStart, kStart + kSweep * share);
    jgraphics_stroke(g);

    // The number, centred on the box: the font's ascent and descent, not the
    // digits', place the baseline, so it does not jump as the digits change.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    jgraphics_set_font(g, nullptr, NORVA_FONT_BOLD, std::max(6.0, radius * 0.5));
    t_jtext_measure m{};
    jgraphics_text_measure(g, text, &m);
    jgraphics_set_source_rgba(g, 0.92, 0.93, 0.95, 1);
    jgraphics_move_to(g, cx - m.width / 2, cy + (m.ascent - m.descent) / 2);
    jgraphics_show_text(g, text);
}

// A drag of 128 pixels upward turns the dial through its whole range.
void dial_mousedown(t_object* ob, t_object*, const t_mouseevent* e) {
    t_dial* x = self(ob);
    x->drag_y = e->y;
    norva::scoped_lock lock(x->mutex);
    x->drag_value = x->value;
}

void dial_mousedrag(t_object* ob, t_object*, const t_mouseevent* e) {
    t_dial* x = self(ob);
    double span;
    {
        norva::scoped_lock lock(x->mutex);
        span = x->range[1] - x->range[0];
    }
    dial_set_value(x, x->drag_value + (x->drag_y - e->y) * span / 128, true);
}

void dial_mouseup(t_object*, t_object*, const t_mouseevent*) {}

void dial_assist(t_object*, void*, long kind, long, char* text) {
    std::snprintf(
        text, NORVA_ASSIST_SIZE, "%s",
        kind == 1 ? "float: set and send the value; set: set it quietly" : "the value (float)");
}

// ---- creation ------------------------------------------------------------------------

void dial_free(t_object* ob) {
    t_dial* x = self(ob);
    if (x->mutex) systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
    jbox_free(&x->box);
}

void* dial_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<t_dial*>(object_alloc(dial_class));
    if (!x) return nullptr;
    // 1. The box header first: it reads the saved rectangle from the
    //    arguments, and everything after may ask for the box's size.
    jbox_new(&x->box, NORVA_BOX_PAINTS_BACKGROUND | NORVA_BOX_TAKES_MOUSE, ac, av);
    // 2. What the attributes' setters use must exist before they run.
    if (systhread_mutex_new(&x->mutex, 0) != NORVA_ERR_NONE) {
        freeobject(&x->box.ob);
        return nullptr;
    }
    x->range[1] = 1;
    x->out = outlet_new(x, nullptr);
    // 3. The first inlet: messages reach the handlers only from here on.
    x->box.first_inlet = x;
    // 4. The saved attributes (the registered defaults, then the patch's).
    attr_dictionary_process(x, d);
    // 5. Complete: the host may paint it now, and not a moment before.
    jbox_ready(&x->box);
    return x;
}

template <class Fn>
method as_method(Fn* fn) {
    return reinterpret_cast<method>(fn);
}

}  // namespace

extern "C" NORVA_EXPORT void ext_main(void*) {
    t_class* c =
        class_new("dial", &dial_new, &dial_free, long(sizeof(t_dial)), nullptr, SIG_VARIADIC);
    jbox_initclass(c, 0);
    class_setflags(c, NORVA_CLASS_UI_BOX);
    class_addmethod(c, as_method(&dial_float), "float", SIG_FLOAT);
    class_addmethod(c, as_method(&dial_int), "int", SIG_LONG);
    class_addmethod(c, as_method(&dial_set), "set", SIG_FLOAT);
    class_addmethod(c, as_method(&dial_bang), "bang", SIG_NONE);
    class_addmethod(c, as_method(&dial_paint), "paint", SIG_PRIVATE);
    class_addmethod(c, as_method(&dial_mousedown), "mt_mousedown", SIG_PRIVATE);
    class_addmethod(c, as_method(&dial_mousedrag), "mt_mousedrag", SIG_PRIVATE);
    class_addmethod(c, as_method(&dial_mouseup), "mt_mouseup", SIG_PRIVATE);
    class_addmethod(c, as_method(&dial_assist), "assist", SIG_PRIVATE);

    class_addattr(c, attr_offset_array_new("range", gensym("float64"), 2, 0, &dial_range_get,
                                           &dial_range_set, 0, long(offsetof(t_dial, range))));
    class_attr_addattr_parse(c, "range", "default", gensym("float64"), 0, "0. 1.");
    class_attr_addattr_parse(c, "range", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "range", "paint", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "range", "label", gensym("symbol"), 0, "Range");

    class_register(gensym("box"), c);
    dial_class = c;
}
