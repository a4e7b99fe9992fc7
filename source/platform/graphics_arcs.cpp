// jgraphics arcs, line caps and closed paths: what a round control (a dial, a
// knob's track) needs beside the lines and rectangles of graphics.cpp.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graphics_common.h"
#include "jgraphics_impl.h"
#include "rect_path.h"

using norva::detail::kCoordLimit;
using norva::detail::record_call;

namespace {

constexpr double kTurn = 2 * std::numbers::pi;
// Half the coordinate bound, so that the farthest point of an arc about a
// centre at the bound still lies inside Cairo's range.
constexpr double kRadiusLimit = kCoordLimit / 2;

// The angle to turn through from `from` to `to` going one way, 0..one turn.
// Cairo turns an end behind the start forward a turn at a time, which never
// ends for angles far beyond 2^53, and draws each turn of a long span segment
// by segment; neither may reach it from what a module computes.
double turn(double from, double to) {
    double span = to - from;
    if (!std::isfinite(span) || span > kTurn) return kTurn;
    if (span < 0) {
        span = std::fmod(span, kTurn);
        if (span < 0) span += kTurn;
    }
    return span;
}

void arc(t_jgraphics* g, const char* op, double xc, double yc, double radius, double a1, double a2,
         bool clockwise) {
    if (!g) return;
    record_call(g, op, {xc, yc, radius, a1, a2});
    if (!std::isfinite(xc) || !std::isfinite(yc) || std::isnan(radius) || !std::isfinite(a1) ||
        !std::isfinite(a2))
        return;
    const double x = std::clamp(xc, -kCoordLimit, kCoordLimit);
    const double y = std::clamp(yc, -kCoordLimit, kCoordLimit);
    norva::detail::path_to_cairo(g);
    g->path_pending = true;
    if (!(radius > 0)) {
        cairo_line_to(g->cr, x, y);
        return;
    }
    const double r = std::min(radius, kRadiusLimit);
    // Turning counter-clockwise from a1 to a2 covers what turning clockwise
    // from a2 to a1 does, so one rule serves both.
    const double start = std::fmod(a1, kTurn);
    if (clockwise)
        cairo_arc(g->cr, x, y, r, start, start + turn(a1, a2));
    else
        cairo_arc_negative(g->cr, x, y, r, start, start - turn(a2, a1));
}

}  // namespace

void jgraphics_arc(t_jgraphics* g, double xc, double yc, double radius, double a1, double a2) {
    arc(g, "arc", xc, yc, radius, a1, a2, true);
}

void jgraphics_arc_negative(t_jgraphics* g, double xc, double yc, double radius, double a1,
                            double a2) {
    arc(g, "arc_negative", xc, yc, radius, a1, a2, false);
}

void jgraphics_close_path(t_jgraphics* g) {
    if (!g) return;
    record_call(g, "close_path");
    norva::detail::path_to_cairo(g);
    cairo_close_path(g->cr);
}

void jgraphics_set_line_cap(t_jgraphics* g, long cap) {
    if (!g) return;
    record_call(g, "set_line_cap", {double(cap)});
    switch (cap) {
        case NORVA_LINE_CAP_BUTT:
            cairo_set_line_cap(g->cr, CAIRO_LINE_CAP_BUTT);
            break;
        case NORVA_LINE_CAP_ROUND:
            cairo_set_line_cap(g->cr, CAIRO_LINE_CAP_ROUND);
            break;
        case NORVA_LINE_CAP_SQUARE:
            cairo_set_line_cap(g->cr, CAIRO_LINE_CAP_SQUARE);
            break;
        default:
            break;
    }
}
