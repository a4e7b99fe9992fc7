// The paint handler, the one place the object draws, and the slider layout
// it hands to the renderers.
#include "drawing/layout.h"

double tallybank_effective_spacing(const t_tallybank* x, const t_rect* r) {
    TB_ASSERT_LOCKED(x);
    double s = double(tb_load(x->spacing));
    if (s < 1) return 0.0;
    double extent = tb_load(x->orientation) ? r->width : r->height;
    double q = extent / double(x->size);
    if (q - s < 1) s = q - 1;  // a gap never leaves a slider narrower than a pixel
    return s > 0 ? s : 0.0;
}

void tallybank_layout_init(const t_tallybank* x, t_rect* r, double s0, tallybank_layout* l) {
    TB_ASSERT_LOCKED(x);
    l->vertical = tb_load(x->orientation) != 0;
    l->width = r->width;
    l->height = r->height;
    if (l->vertical)
        r->width -= s0;
    else
        r->height -= s0;
    double across = l->vertical ? r->width : r->height;
    l->along = l->vertical ? r->height : r->width;
    l->pitch = across / double(x->size);
    if (!std::isfinite(l->pitch) || l->pitch < 0) l->pitch = 0;  // a box of no size
    // Once a paint: a division in the thinning's guess would lie on the chain
    // from each kept slider to the next.
    l->per_pixel = l->pitch > 0 ? 1.0 / l->pitch : 0.0;
    l->lead = tallybank_effective_spacing(x, r);
    l->lo = tb_load(x->setminmax[0]);
    l->hi = tb_load(x->setminmax[1]);
    l->integer = tb_load(x->settype) == 0;
}

void tallybank_paint(t_tallybank* x, t_object* view) {
    t_jgraphics* g = patcherview_get_jgraphics(view);
    t_rect box{};
    if (!g || jbox_get_rect_for_view(&x->box.ob, view, &box) != NORVA_ERR_NONE) return;
    // A size that is no number draws as an empty box rather than handing
    // NaN to every coordinate below.
    const double w = std::isfinite(box.width) && box.width > 0 ? box.width : 0.0;
    const double h = std::isfinite(box.height) && box.height > 0 ? box.height : 0.0;

    t_jrgba bg{};
    object_attr_getjrgba(x, tallybank_sym.bgcolor, &bg);
    jgraphics_set_source_jrgba(g, &bg);
    jgraphics_rectangle_fill_fast(g, 0, 0, w, h);

    // Tested before the lock: a resize on another thread may have detached
    // the arrays; the next paint draws the values.
    if (!tb_load(x->values)) return;

    norva::scoped_lock lock(x->mutex);
    t_rect r{0, 0, w, h};
    switch (tb_load(x->setstyle)) {
        case TALLYBANK_STYLE_THIN_LINE:
        case TALLYBANK_STYLE_BAR:
            tallybank_draw_sliders(x, g, &r);
            break;
        case TALLYBANK_STYLE_POINT_SCROLL:
        case TALLYBANK_STYLE_LINE_SCROLL:
        case TALLYBANK_STYLE_REVERSE_POINT_SCROLL:
        case TALLYBANK_STYLE_REVERSE_LINE_SCROLL:
            tallybank_scroll_display(x, g, &r);
            break;
        default:  // an unknown style shows the background only
            break;
    }
}
