// What a class declares (presets, stored value, parameters, paint, touch), and
// the checks that only a class declaring them is put through: parameter mode
// and its range mapping, paints at many sizes and styles, and gestures.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "validator.h"

namespace validate {

namespace {

bool registers(const std::vector<std::pair<t_symbol*, long>>& methods, const char* name) {
    t_symbol* s = gensym(name);
    return std::any_of(methods.begin(), methods.end(), [s](auto& m) { return m.first == s; });
}

long rounds_for(int level, long l1, long l2, long l3) {
    return level <= 1 ? l1 : level == 2 ? l2 : l3;
}

}  // namespace

Capabilities declared_capabilities(t_class* c) {
    const auto methods = norva::class_method_names(c);
    Capabilities k;
    k.presets = registers(methods, "preset");
    k.stored_value = registers(methods, "getvalueof") && registers(methods, "setvalueof");
    k.chunked_restore = registers(methods, "recall_preset");
    k.paint = registers(methods, "paint");
    k.touch = registers(methods, "mt_mousedown") && registers(methods, "mt_mousedrag") &&
              registers(methods, "mt_mouseup");
    std::string err;
    if (t_object* box = norva::box_new(c, {}, {}, &err)) {
        // The host answers a range query through the class's mapping, and
        // with NORVA_ERR_NOT_FOUND when the class registered none.
        double lo = 0, hi = 0;
        k.parameters = norva::param_getrange(box, lo, hi) != NORVA_ERR_NOT_FOUND;
        k.outlets = norva::outlet_count(box) > 0;
        norva::box_free(box);
    }
    take_console_counts();
    return k;
}

std::string capabilities_text(const Capabilities& k) {
    std::string s;
    auto add = [&s](bool on, const char* word) {
        if (!on) return;
        if (!s.empty()) s += ' ';
        s += word;
    };
    add(k.presets, "presets");
    add(k.stored_value, "stored-value");
    add(k.chunked_restore, "chunked-restore");
    add(k.parameters, "parameters");
    add(k.paint, "paint");
    add(k.touch, "touch");
    add(k.outlets, "outlets");
    return s.empty() ? "none of presets, stored value, parameters, paint, touch or outlets" : s;
}

// ---- parameters ----------------------------------------------------------------------

// Parameter mode switched on and off on boxes made from random saves, with the
// range read and set through the mapping in between, ends at the edges
// included: every call answers and the box stays whole.
void check_parameters(Context& ctx) {
    const long rounds = rounds_for(ctx.opt.level, 30, 150, 300);
    long ranges = 0;
    for (long r = 1; r <= rounds; r++) {
        const std::string at = "round " + std::to_string(r) + ": ";
        t_object* box =
            ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!box) return;
        if (norva::param_enable(box, true) != 0)
            ctx.fail(at + "parameter mode cannot be switched on");
        long type = 0;
        if (norva::param_type(box, type) != 0)
            ctx.fail(at + "a box in parameter mode has no parameter type");
        for (int k = 0; k < 3; k++) {
            const double edges[] = {0, -0.0, 1e300, -1e300, INFINITY, NAN};
            const double a =
                ctx.rng.chance(0.2) ? edges[ctx.rng.below(6)] : ctx.rng.real(-1e4, 1e4);
            const double b =
                ctx.rng.chance(0.2) ? edges[ctx.rng.below(6)] : ctx.rng.real(-1e4, 1e4);
            norva::param_setrange(box, a, b);
            double lo = 0, hi = 0;
            if (norva::param_getrange(box, lo, hi) != 0)
                ctx.fail(at + "the range cannot be read after it was set");
            ranges++;
            ctx.check_box(box, at + "after a range change");
        }
        norva::param_enable(box, false);
        ctx.check_box(box, at + "after parameter mode was switched off");
        norva::box_free(box);
    }
    take_console_counts();
    ctx.note = std::to_string(rounds) + " boxes in parameter mode, " + std::to_string(ranges) +
               " ranges set and read";
}

// ---- paint ---------------------------------------------------------------------------

// Boxes made from random saves, painted twice (what a paint keeps between
// paints is used by the second), then resized and painted again.
void check_paint(Context& ctx) {
    const long rounds = rounds_for(ctx.opt.level, 40, 200, 400);
    long paints = 0;
    for (long r = 1; r <= rounds; r++) {
        const std::string at = "round " + std::to_string(r) + ": ";
        t_object* box =
            ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!box) return;
        for (int k = 0; k < 3; k++) {
            if (k == 2) norva::box_propose_size(box, ctx.rng.real(1, 300), ctx.rng.real(1, 300));
            keep_paintable(box);
            const t_rect rect = norva::box_rect(box);
            auto view = norva::View::create(norva::View::Kind::image, std::max(1.0, rect.width),
                                            std::max(1.0, rect.height));
            if (norva::box_paint(box, *view) != 0) ctx.fail(at + "a paint was refused");
            paints++;
            ctx.check_box(box, at + "after a paint");
        }
        norva::box_free(box);
    }
    take_console_counts();
    ctx.note = std::to_string(paints) + " paints of " + std::to_string(rounds) + " boxes";
}

// ---- touch ---------------------------------------------------------------------------

// Presses, drags and releases of up to 15 touches at once, inside and far
// outside the box, with touch indexes and modifiers outside what a host
// sends; every value a gesture changed lies within the range.
void check_touch(Context& ctx) {
    const long rounds = rounds_for(ctx.opt.level, 40, 200, 400);
    long events = 0;
    for (long r = 1; r <= rounds; r++) {
        const std::string at = "round " + std::to_string(r) + ": ";
        t_object* box =
            ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!box) return;
        keep_paintable(box);
        const t_rect rect = norva::box_rect(box);
        auto coordinate = [&](double side) {
            if (ctx.rng.chance(0.05)) return ctx.rng.chance(0.5) ? 1e300 : -1e300;
            if (ctx.rng.chance(0.02)) return double(NAN);
            return ctx.rng.real(-side, 2 * side + 1);
        };
        for (long g = 0, n = long(ctx.rng.range(1, 20)); g < n; g++) {
            const int touch =
                int(ctx.rng.chance(0.9) ? ctx.rng.range(0, 14) : ctx.rng.range(-3, 40));
            const uint32_t mods = uint32_t(ctx.rng.chance(0.7) ? 0 : ctx.rng.next());
            ctx.doing(at + "gesture of touch " + std::to_string(touch));
            norva::box_mouse(box, norva::MouseKind::down, coordinate(rect.width),
                             coordinate(rect.height), touch, mods);
            for (long d = 0, m = long(ctx.rng.range(0, 10)); d < m; d++)
                norva::box_mouse(box, norva::MouseKind::drag, coordinate(rect.width),
                                 coordinate(rect.height), touch, mods);
            if (ctx.rng.chance(0.9))  // now and then a touch is never released
                norva::box_mouse(box, norva::MouseKind::up, coordinate(rect.width),
                                 coordinate(rect.height), touch, mods);
            events++;
            const std::string step = at + "gesture of touch " + std::to_string(touch);
            ctx.check_box(box, step);
        }
        norva::box_free(box);
    }
    take_console_counts();
    ctx.note = std::to_string(events) + " gestures on " + std::to_string(rounds) + " boxes";
}

}  // namespace validate
