// The validator's round trips of a box's state: saved attributes through a new
// box, and the bank through a preset, the stored value and the chunked restore.
#include <algorithm>
#include <cmath>
#include <string>

#include "validator.h"

namespace validate {

namespace {

long rounds_for(int level, long l1, long l2, long l3) {
    return level <= 1 ? l1 : level == 2 ? l2 : l3;
}

// Changes a box through its attributes' setters only: a range set there is
// already in the single precision a new box's setter would give it, so the
// box must read back exactly. (A range sent by message keeps full precision
// and is rounded when a new box is made from it; that is the attribute's
// rule, not a loss to report.)
void mutate_by_attributes(Context& ctx, t_object* box) {
    for (long i = 0, n = long(ctx.rng.range(0, 6)); i < n && !ctx.attrs.empty(); i++) {
        norva::AttrList one = random_dictionary(ctx.rng, {ctx.rng.pick(ctx.attrs)}, ctx.opt.level);
        for (auto& [name, value] : one)
            if (std::string(name->name) != "no_such_attribute")
                norva::attr_set(box, name, long(value.size()), value.data());
    }
    keep_paintable(box);
}

std::string first_difference(const norva::AttrList& a, const norva::AttrList& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
        if (i >= a.size()) return std::string("the second save adds ") + b[i].first->name;
        if (i >= b.size()) return std::string("the second save drops ") + a[i].first->name;
        if (a[i].first != b[i].first)
            return std::string("attribute ") + a[i].first->name + " became " + b[i].first->name;
        if (!same_atoms(a[i].second, b[i].second))
            return std::string(a[i].first->name) + " saved " + atoms_text(a[i].second) + ", then " +
                   atoms_text(b[i].second);
    }
    return "";
}

// The bank as the host stores it, after random values went in.
void fill_bank(Context& ctx, t_object* box) {
    norva::Atoms v;
    const long n = long(ctx.rng.range(1, ctx.opt.level >= 3 ? 2100 : 600));
    for (long i = 0; i < n; i++) v.push_back(random_number(ctx.rng, -1200, 1200));
    norva::send_message(box, gensym("list"), long(v.size()), v.data());
}

// What a box restoring `value` must hold: each atom passed through the clip
// rule into the box's range and given out in its number form. The stored
// value can hold numbers outside the range (sliders added by a resize start
// at 0 whatever the range), which a restore clips like any value it stores.
norva::Atoms restored_form(t_object* box, const norva::Atoms& value) {
    norva::Atoms range, type;
    norva::attr_get(box, gensym("setminmax"), range);
    norva::attr_get(box, gensym("settype"), type);
    if (range.size() != 2 || type.size() != 1) return value;
    const double lo = atom_getfloat(&range[0]), hi = atom_getfloat(&range[1]);
    const bool floats = atom_getlong(&type[0]) != 0;
    norva::Atoms out;
    for (const t_atom& a : value) {
        const double v = atom_getfloat(&a);
        const double c = v > lo ? (v < hi ? v : hi) : lo;
        out.push_back(floats ? norva::float_atom(c) : norva::long_atom(t_atom_long(std::trunc(c))));
    }
    return out;
}

// Where two banks part: the first atom that differs, or the counts.
std::string bank_difference(const norva::Atoms& got, const norva::Atoms& want) {
    if (got.size() != want.size())
        return std::to_string(got.size()) + " atoms for " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++)
        if (!same_atoms({got[i]}, {want[i]}))
            return "slider " + std::to_string(i + 1) + " holds " + atoms_text({got[i]}) + " for " +
                   atoms_text({want[i]}) + " (of " + std::to_string(want.size()) + ")";
    return "";
}

}  // namespace

void check_save(Context& ctx) {
    const long rounds = rounds_for(ctx.opt.level, 30, 150, 300);
    for (long r = 1; r <= rounds; r++) {
        t_object* a = ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!a) return;
        mutate_by_attributes(ctx, a);
        norva::AttrList first = norva::box_save(a);
        t_object* b = ctx.make_box(first, {}, true);
        if (b) {
            std::string diff = first_difference(first, norva::box_save(b));
            if (!diff.empty()) ctx.fail("round " + std::to_string(r) + ": " + diff);
            ctx.check_box(b, "a box made from a save");
            norva::box_free(b);
        }
        norva::box_free(a);
    }
    take_console_counts();
    ctx.note = std::to_string(rounds) + " boxes saved, made again and saved the same";
}

void check_presets(Context& ctx) {
    const long rounds = rounds_for(ctx.opt.level, 20, 100, 200);
    const t_symbol* class_sym = class_nameget(ctx.cls);
    long chunks = 0;
    for (long r = 1; r <= rounds; r++) {
        const std::string at = "round " + std::to_string(r) + ": ";
        t_object* a = ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!a) return;
        fill_bank(ctx, a);
        const norva::Atoms value = stored_value(a);
        const norva::AttrList saved = norva::box_save(a);
        const norva::Atoms want = restored_form(a, value);

        // A preset snapshot replayed into a box made from the same save.
        const std::vector<norva::Atoms> preset =
            ctx.caps.presets ? norva::box_preset(a) : std::vector<norva::Atoms>{};
        if (!ctx.caps.presets) {
            // Nothing to replay: the class declares no "preset" message.
        } else if (preset.size() != 1 || preset[0].size() != value.size() + 3 ||
                   preset[0][0].type != ATOM_OBJ || preset[0][0].w.o != a ||
                   atom_getsym(&preset[0][1]) != class_sym || preset[0][2].type != ATOM_SYM) {
            ctx.fail(at +
                     "the preset is not one message of the box, its class, a selector and "
                     "its values: " +
                     (preset.empty() ? "none" : atoms_text(preset[0])));
        } else if (t_object* b = ctx.make_box(saved, {}, true)) {
            norva::Atoms rest(preset[0].begin() + 3, preset[0].end());
            norva::send_message(b, atom_getsym(&preset[0][2]), long(rest.size()), rest.data());
            if (!same_atoms(stored_value(b), want))
                ctx.fail(at + "a recalled preset: " + bank_difference(stored_value(b), want));
            ctx.check_box(b, at + "after a preset");
            norva::box_free(b);
        }

        // The stored value restored into a box made from the same save.
        if (t_object* c = ctx.make_box(saved, {}, true)) {
            norva::Atoms v = value;
            norva::box_setvalue(c, long(v.size()), v.data());
            if (!same_atoms(stored_value(c), want))
                ctx.fail(at + "a restored value: " + bank_difference(stored_value(c), want));
            ctx.check_box(c, at + "after a stored value");
            norva::box_free(c);
        }

        // The chunked restore: the size, runs of values in random order, then
        // the message that publishes them.
        if (t_object* d = ctx.caps.chunked_restore ? ctx.make_box(saved, {}, true) : nullptr) {
            t_symbol* rp = gensym("recall_preset");
            norva::Atoms n{norva::long_atom(long(value.size()))};
            norva::send_message(d, rp, 1, n.data());
            std::vector<std::pair<long, long>> runs;  // start, length
            for (long s = 0; s < long(value.size());) {
                long len = std::min(long(ctx.rng.range(1, 300)), long(value.size()) - s);
                runs.push_back({s, len});
                s += len;
            }
            for (size_t i = runs.size(); i > 1; i--) std::swap(runs[i - 1], runs[ctx.rng.below(i)]);
            for (auto [s, len] : runs) {
                norva::Atoms run{norva::long_atom(s)};
                run.insert(run.end(), value.begin() + s, value.begin() + s + len);
                norva::send_message(d, rp, long(run.size()), run.data());
                chunks++;
            }
            norva::send_message(d, rp, 0, nullptr);
            if (!same_atoms(stored_value(d), want))
                ctx.fail(at + "a chunked restore: " + bank_difference(stored_value(d), want));
            ctx.check_box(d, at + "after a chunked restore");
            norva::box_free(d);
        }
        norva::box_free(a);
    }
    take_console_counts();
    ctx.note =
        std::to_string(rounds) + " banks through " + (ctx.caps.presets ? "presets, " : "") +
        "stored values" +
        (ctx.caps.chunked_restore ? " and " + std::to_string(chunks) + " restore chunks" : "") +
        (ctx.caps.presets ? "" : "; no presets declared") +
        (ctx.caps.chunked_restore ? "" : "; no chunked restore declared");
}

}  // namespace validate
