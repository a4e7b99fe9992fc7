// Press, drag and release for the mouse and up to 15 touches, the filling of
// sliders a drag skipped, the smallest box size, and the interp switch.
#include <algorithm>
#include <cmath>

#include "mouse/mouse.h"
#include "values/values.h"

namespace {

// Pointer input edits only the two slider styles; the scroll styles show
// history, which has nothing under the pointer to set.
bool takes_pointer(const t_tallybank* x) {
    const int32_t style = tb_load(x->setstyle);
    return style == TALLYBANK_STYLE_THIN_LINE || style == TALLYBANK_STYLE_BAR;
}

// The event's slot, or null for a negative index or one past the table, so
// that no event reaches memory outside it.
t_tallybank_touch* touch_slot(t_tallybank* x, const t_mouseevent* e) {
    if (e->touch_index < 0 || e->touch_index >= TALLYBANK_TOUCHES) return nullptr;
    return &x->touches[e->touch_index];
}

// The box's rectangle in the event's view, moved to the origin; false when the
// host cannot say, in which case the event sets nothing.
bool box_rect_at_origin(t_tallybank* x, t_object* view, t_rect* r) {
    *r = t_rect{};
    if (jbox_get_rect_for_view(&x->box.ob, view, r) != NORVA_ERR_NONE) return false;
    r->x = 0;
    r->y = 0;
    return true;
}

void notify_modified(t_tallybank* x) { object_notify(x, tallybank_sym.modified, nullptr); }

// Ramps sliders a+1..end-1 from values[a] toward values[end] by repeated
// addition of one step. The range is read once and the clip inlined: this
// loop is the whole cost of a fast drag across a large bank.
template <bool whole>
void ramp_locked(t_tallybank* x, int64_t a, int64_t end) {
    TB_ASSERT_LOCKED(x);
    double* values = x->values;
    double* peaks = x->peaks;
    const double lo = tb_load(x->setminmax[0]);
    const double hi = tb_load(x->setminmax[1]);
    // Two values near opposite limits of a double differ by more than a double
    // holds, and an infinite step would set every skipped slider to an end.
    // The ramp then runs on halved values and doubles each back, which is
    // exact; otherwise the scale is 1 and the arithmetic is the plain ramp's.
    const double scale = std::isfinite(values[end] - values[a]) ? 1.0 : 0.5;
    const double unscale = 1.0 / scale;
    const double step = (values[end] * scale - values[a] * scale) / double(end - a);
    double t = values[a] * scale;
    for (int64_t i = a + 1; i < end; i++) {
        t += step;
        const double u = t * unscale;
        // Whole mode adds 0.5 and truncates, which is not nearest for negative
        // u; trunc stays in double so no magnitude can overflow a conversion.
        double c = whole ? std::trunc(u + 0.5) + 0.0 : u;
        c = tallybank_clip_to(c, lo, hi);
        values[i] = c;
        if (c > peaks[i]) peaks[i] = c;
    }
}

// Fills the sliders strictly between the touch's previous slider and cur. The
// previous slider may lie past a size changed since that event: the far end is
// cut to the last slider, and both ends keep their values.
void fill_skipped_locked(t_tallybank* x, int32_t previous, int32_t cur) {
    TB_ASSERT_LOCKED(x);
    const int64_t a = std::min(previous, cur);
    const int64_t end = std::min<int64_t>(std::max(previous, cur), x->size - 1);
    if (a < 0 || a + 1 >= end) return;
    if (tb_load(x->settype) == 0)
        ramp_locked<true>(x, a, end);
    else
        ramp_locked<false>(x, a, end);
}

// A proposed side made at least 8 and whole. A side that is not a finite
// number keeps the box's current one, since no size can be read from it.
double acceptable_side(double proposed, double current) {
    if (!std::isfinite(proposed)) proposed = std::isfinite(current) ? current : 8.0;
    if (proposed < 8.0) proposed = 8.0;
    return std::round(proposed);
}

}  // namespace

void tallybank_mt_mousedown(t_tallybank* x, t_object* view, const t_mouseevent* e) {
    if (!e || !takes_pointer(x)) return;
    t_tallybank_touch* slot = touch_slot(x, e);
    if (!slot) return;
    tb_store(slot->event_word, e->kind);
    tb_store(slot->touch_index, e->touch_index);
    tb_store(slot->touch_word, e->touch_word);
    tb_store(slot->active, 1);
    tb_store(slot->modifiers, e->modifiers);
    tb_store(slot->position[0], e->x);
    tb_store(slot->position[1], e->y);

    tb_store(x->slider_lock, (e->modifiers & NORVA_MODIFIER_LOCK) ? 1 : 0);
    tb_store(x->down_point[0], e->x);
    tb_store(x->down_point[1], e->y);
    // An empty range has no value to choose; the press only arms the gesture.
    if (tb_load(x->setminmax[0]) == tb_load(x->setminmax[1])) return;
    t_rect r;
    if (!box_rect_at_origin(x, view, &r)) return;

    {
        norva::scoped_lock lock(x->mutex);
        slot->previous_slider = slot->last_slider;
        slot->last_slider = tallybank_map_point(x, t_pt{e->x, e->y}, r);
    }

    notify_modified(x);
    const int32_t mode = tb_load(x->contdata);
    if (mode == 0 || mode == 1) tallybank_output(x);
    jbox_redraw(&x->box);
}

void tallybank_mt_mousedrag(t_tallybank* x, t_object* view, const t_mouseevent* e) {
    if (!e || !takes_pointer(x)) return;
    t_tallybank_touch* slot = touch_slot(x, e);
    t_rect r;
    if (!slot || !box_rect_at_origin(x, view, &r)) {
        jbox_redraw(&x->box);
        return;
    }
    t_pt pt{e->x, e->y};
    tb_store(slot->position[0], pt.x);
    tb_store(slot->position[1], pt.y);
    // The lock pins the across-slider coordinate so only the value follows.
    if (tb_load(x->slider_lock)) {
        if (tb_load(x->orientation))
            pt.x = tb_load(x->down_point[0]);
        else
            pt.y = tb_load(x->down_point[1]);
    }

    {
        norva::scoped_lock lock(x->mutex);
        const int32_t cur = tallybank_map_point(x, pt, r);
        slot->current_slider = cur;
        if (tb_load(x->interp) && slot->last_slider != cur)
            fill_skipped_locked(x, slot->last_slider, cur);
        slot->previous_slider = slot->last_slider;
        slot->last_slider = slot->current_slider;
    }

    notify_modified(x);
    if (tb_load(x->contdata) == 1) tallybank_output(x);
    jbox_redraw(&x->box);
}

void tallybank_mt_mouseup(t_tallybank* x, t_object* view, const t_mouseevent* e) {
    // A release ends every lock, in any style and range: the press that set it
    // may have come from another touch.
    tb_store(x->slider_lock, 0);
    if (e) {
        if (t_tallybank_touch* slot = touch_slot(x, e)) tb_store(slot->active, 0);
    }
    if (tb_load(x->contdata) != 1) tallybank_output(x);
    jbox_redraw(&x->box);
}

long tallybank_oksize(t_tallybank* x, t_rect* proposed) {
    if (!proposed) return 1;
    // Through the host, never the field: the rectangle's setter may be running
    // on another thread, and the host reads each side as one atomic word.
    t_rect current{};
    jbox_get_rect_for_view(&x->box.ob, nullptr, &current);
    proposed->width = acceptable_side(proposed->width, current.width);
    proposed->height = acceptable_side(proposed->height, current.height);
    return 1;
}

void tallybank_interp(t_tallybank* x, t_atom_long n) { tb_store(x->interp, n != 0 ? 1 : 0); }
