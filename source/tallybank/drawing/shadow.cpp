// Shadow gradients: a linear pattern from a bar colour to a shadow colour
// made of that colour and the background, along one of eight orientations.
#include "drawing/layout.h"

namespace {

struct Axis {
    double x0, y0, x1, y1;
    // True puts the shadow at (x0, y0) and the bar colour at (x1, y1); false swaps them. A
    // mirrored pattern ignores it.
    bool reversed;
};

// "Same" runs along the value axis, "Orthogonal" across it; the diagonals
// name the corner where the shadow sits.
Axis shadow_axis(int32_t kind, bool vertical, const t_rect* r, bool reversed) {
    const double x = r->x, y = r->y, w = r->width, h = r->height;
    // Only kinds 0 and 1 pass on the caller's direction; the other named kinds fix their own, so a
    // bar's sign cannot flip them.
    const Axis along = vertical ? Axis{x, y, x, y + h, reversed} : Axis{x, y, x + w, y, reversed};
    const Axis across = vertical ? Axis{x, y, x + w, y, true} : Axis{x, y, x, y + h, true};
    Axis a{0, 0, 1, 1, reversed};
    switch (kind) {
        case 0:
            a = along;
            break;
        case 1:
            a = along;
            a.reversed = !reversed;
            break;
        case 2:
            a = across;
            break;
        case 3:
            a = across;
            a.reversed = false;
            break;
        case 4:
            a = {x, y, x + w, y + h, true};
            break;
        case 5:
            // Kinds 5 and 6 share the line from bottom left to top right: 5 puts the shadow at the
            // bottom left, 6 at the top right.
            a = {x, y + h, x + w, y, true};
            break;
        case 6:
            a = {x, y + h, x + w, y, false};
            break;
        case 7:
            a = {x, y, x + w, y + h, false};
            break;
        default:
            break;
    }
    return a;
}

void add_stop(t_jpattern* p, double at, const t_jrgba& c) {
    jgraphics_pattern_add_color_stop_rgba(p, at, c.red, c.green, c.blue, c.alpha);
}

}  // namespace

// Leaves the new pattern as the source of g and returns it for the caller to destroy once its fill
// is done. On null the source of g is unchanged.
t_jpattern* tallybank_shadow_pattern(t_tallybank* x, t_jgraphics* g, const t_jrgba* color,
                                     const t_rect* r, bool reversed, bool symmetric) {
    TB_ASSERT_LOCKED(x);
    const int32_t kind = tb_load(x->shadoworientation);
    const Axis axis = shadow_axis(kind, tb_load(x->orientation) != 0, r, reversed);
    const bool mirrored = kind <= 1 && symmetric;
    t_jpattern* p = jgraphics_pattern_create_linear(axis.x0, axis.y0, axis.x1, axis.y1);
    if (!p) return nullptr;

    t_jrgba colour_end = *color;
    // Scaled before the overlay, so shadowalpha reaches both ends of the gradient: a colour alpha
    // of 0.8 with shadowalpha 0.5 goes in as 0.4.
    colour_end.alpha *= tb_load(x->shadowalpha);
    t_jrgba bg{};
    object_attr_getjrgba(x, tallybank_sym.bgcolor, &bg);
    // The background's own alpha is replaced: a shadowblend of 0.25 gives 0.75.
    bg.alpha = 1.0 - tb_load(x->shadowblend);
    const t_jrgba shadow = jgraphics_jrgba_overlay(&colour_end, &bg);

    if (mirrored) {
        // The shadow sits midway between two ends of bar colour, so kinds 0 and 1 look alike here.
        add_stop(p, 0, colour_end);
        add_stop(p, 0.5, shadow);
        add_stop(p, 1, colour_end);
    } else if (axis.reversed) {
        add_stop(p, 0, shadow);
        add_stop(p, 1, colour_end);
    } else {
        add_stop(p, 0, colour_end);
        add_stop(p, 1, shadow);
    }
    jgraphics_pattern_add_color_for_proportion(p, tb_load(x->shadowproportion));
    jgraphics_set_source(g, p);
    return p;
}
