// The validator's checks of a class's registration, of creating and freeing
// boxes, of random messages through every registered selector and host path,
// and of message loops between boxes.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "validator.h"

namespace validate {

namespace {

long steps_for(int level, long l1, long l2, long l3) {
    return level <= 1 ? l1 : level == 2 ? l2 : l3;
}

bool is_private(long sig) { return sig == SIG_PRIVATE; }

// What a box left alive of the host objects, by kind: "1 mutex, 2 images".
// Sysmem blocks only with `blocks`, as a module may keep some for the
// process (freed by its quit tasks).
std::string leaked(const norva::LiveHostObjects& before, const norva::LiveHostObjects& after,
                   bool blocks) {
    std::string s;
    auto add = [&](long n, const char* one, const char* many) {
        if (n == 0) return;
        if (!s.empty()) s += ", ";
        s.append(std::to_string(n)).append(" ").append(n == 1 ? one : many);
    };
    add(after.mutexes - before.mutexes, "mutex", "mutexes");
    add(after.outlets - before.outlets, "outlet", "outlets");
    add(after.dictionaries - before.dictionaries, "dictionary", "dictionaries");
    add(after.images - before.images, "image", "images");
    add(after.patterns - before.patterns, "gradient", "gradients");
    if (blocks) add(after.allocations - before.allocations, "memory block", "memory blocks");
    return s;
}

// Every host object made during a check is gone once its boxes are freed and
// the quit tasks have released what the module keeps for the process.
struct LeakWatch {
    norva::LiveHostObjects before;
    LeakWatch() {
        norva::run_quit_tasks();
        before = norva::live_host_objects();
    }
    void verify(Context& ctx) const {
        norva::run_quit_tasks();
        const std::string left = leaked(before, norva::live_host_objects(), true);
        if (!left.empty()) ctx.fail("host objects never freed: " + left);
    }
};

}  // namespace

// ---- registration ----------------------------------------------------------------

// Every attribute of a fresh box reads, and set to what it read, reads the same.
void check_registration(Context& ctx) {
    std::set<t_symbol*> seen;
    long privates = 0;
    for (auto& [name, sig] : ctx.methods) {
        if (!name || !seen.insert(name).second)
            ctx.fail("a message is registered twice or unnamed");
        if (sig != SIG_NONE && sig != SIG_LONG && sig != SIG_FLOAT && sig != SIG_VARIADIC &&
            sig != SIG_PRIVATE)
            ctx.fail(std::string(name ? name->name : "?") + ": unknown signature " +
                     std::to_string(sig));
        privates += is_private(sig);
    }
    if (ctx.methods.empty()) ctx.fail("the class registers no message");
    ctx.doing("creating a box without saved attributes");
    t_object* box = ctx.make_box({}, {}, true);
    if (!box) return;
    // Without a first inlet every message to the box is dropped unseen.
    if (!norva::box_has_inlet(box))
        ctx.fail(
            "the box has no inlet: it never set first_inlet, so every message to it is "
            "dropped");
    ctx.check_box(box, "a box without saved attributes");
    long round_trips = 0;
    std::string read_nothing, differ;
    for (t_symbol* a : ctx.attrs) {
        norva::Atoms v, again;
        ctx.doing(std::string("reading and setting the attribute ") + a->name);
        if (norva::attr_get(box, a, v) != 0 || v.empty()) {  // obsolete ones read nothing
            read_nothing.append(read_nothing.empty() ? "" : " ").append(a->name);
            continue;
        }
        t_err e = norva::attr_set(box, a, long(v.size()), v.data());
        norva::attr_get(box, a, again);
        if (e != 0)
            ctx.fail(std::string(a->name) + ": setting the value it reads (" + atoms_text(v) +
                     ") is refused");
        else if (!same_atoms(v, again))
            ctx.fail(std::string(a->name) + ": reads " + atoms_text(v) + ", set to that reads " +
                     atoms_text(again));
        if (e != 0 || !same_atoms(v, again))
            differ.append(differ.empty() ? "" : " ").append(a->name);
        else
            round_trips++;
        ctx.check_box(box, std::string("after setting ") + a->name + " to itself");
    }
    norva::box_free(box);
    ctx.note = std::to_string(ctx.methods.size()) + " messages (" + std::to_string(privates) +
               " private), " + std::to_string(ctx.attrs.size()) + " attributes, " +
               std::to_string(round_trips) + " read back as set";
    if (!differ.empty()) ctx.note += "; not: " + differ;
    if (!read_nothing.empty()) ctx.note += "; read nothing: " + read_nothing;
}

// ---- lifecycle ---------------------------------------------------------------------

void check_lifecycle(Context& ctx) {
    const long total = steps_for(ctx.opt.level, 100, 1000, 1000);
    LeakWatch leaks;
    std::vector<t_object*> live;
    long made = 0, legacy = 0;
    auto free_one = [&](size_t i) {
        norva::box_free(live[i]);
        live.erase(live.begin() + long(i));
    };
    for (long i = 0; i < total; i++) {
        norva::Atoms positional;
        if (ctx.rng.chance(0.25)) {
            positional = random_positional(ctx.rng);
            legacy++;
        }
        const std::string name = "box " + std::to_string(i + 1);
        ctx.doing("creating " + name);
        t_object* box =
            ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), positional, true);
        if (!box) continue;
        made++;
        ctx.check_box(box, name + " after creation");
        live.push_back(box);
        // Free in random order, keeping a few dozen alive so that frees meet
        // boxes made long before.
        while (live.size() > 40 || (!live.empty() && ctx.rng.chance(0.3)))
            free_one(size_t(ctx.rng.below(live.size())));
    }
    while (!live.empty()) free_one(live.size() - 1);
    // One box at a time: what its free leaves behind is its own.
    for (int i = 0; i < 3; i++) {
        ctx.doing("creating and freeing one box alone");
        const norva::LiveHostObjects before = norva::live_host_objects();
        t_object* box =
            ctx.make_box(random_dictionary(ctx.rng, ctx.attrs, ctx.opt.level), {}, true);
        if (!box) continue;
        std::unique_ptr<norva::View> view = norva::View::create(norva::View::Kind::image, 40, 40);
        norva::box_paint(box, *view);
        norva::box_free(box);
        const std::string left = leaked(before, norva::live_host_objects(), false);
        if (!left.empty()) {
            ctx.fail("a box left host objects alive after its free: " + left);
            break;
        }
    }
    leaks.verify(ctx);
    ctx.note = std::to_string(made) + " boxes made and freed (" + std::to_string(legacy) +
               " from old-format arguments)";
}

// ---- messages ----------------------------------------------------------------------

namespace {

// One box of the message check with the view it paints into.
struct PoolBox {
    t_object* box = nullptr;
    std::unique_ptr<norva::View> view;
};

class MessageRun {
public:
    explicit MessageRun(Context& ctx) : ctx_(ctx) {
        for (auto& [name, sig] : ctx.methods)
            (is_private(sig) ? privates_ : publics_).push_back(name);
        for (auto& p : pool_) replace(p, {});
    }
    ~MessageRun() {
        for (auto& p : pool_)
            if (p.box) norva::box_free(p.box);
    }

    void step(long n) {
        PoolBox& p = pool_[size_t(ctx_.rng.below(std::size(pool_)))];
        if (!p.box) return replace(p, {});
        Rng& rng = ctx_.rng;
        const uint64_t r = rng.below(100);
        std::string what;
        auto send = [&](t_symbol* sel, norva::Atoms& a) {
            what = std::string(sel->name) + " " + atoms_text(a);
            ctx_.doing("step " + std::to_string(n) + ": message " + what);
            norva::send_message(p.box, sel, long(a.size()), a.data());
        };
        if (r < 48 && !publics_.empty()) {
            t_symbol* sel = rng.pick(publics_);
            norva::Atoms a = random_atoms(rng, random_count(rng, ctx_.opt.level), other(p));
            send(sel, a);
        } else if (r < 68 && !ctx_.attrs.empty()) {
            t_symbol* attr = rng.pick(ctx_.attrs);
            norva::Atoms a = random_atoms(rng, long(rng.range(0, 6)), other(p));
            send(attr, a);
        } else if (r < 71) {
            t_atom w = random_atom(rng, nullptr);
            t_symbol* sel = w.type == ATOM_SYM ? w.w.s : gensym("no_such_message");
            norva::Atoms a = random_atoms(rng, long(rng.range(0, 3)), nullptr);
            send(sel, a);
        } else if (!privates_.empty()) {
            t_symbol* sel = rng.pick(privates_);
            what = std::string("(host) ") + sel->name;
            ctx_.doing("step " + std::to_string(n) + ": the host's call of " + sel->name);
            if (!run_private(p, sel)) return;
        }
        if (!p.box) return;
        keep_paintable(p.box);
        const std::string at = "step " + std::to_string(n) + " (" + what + ")";
        ctx_.check_box(p.box, at);
        if (rng.chance(0.002)) replace(p, {});
    }

    std::string unreachable() const {
        std::string s;
        for (const std::string& n : no_path_) s += (s.empty() ? "" : ", ") + n;
        return s;
    }

private:
    // A box for object atoms: any box of the pool, this one included.
    t_object* other(const PoolBox& p) {
        t_object* b = pool_[size_t(ctx_.rng.below(std::size(pool_)))].box;
        return b ? b : p.box;
    }

    void replace(PoolBox& p, const norva::Atoms& positional) {
        if (p.box) norva::box_free(p.box);
        p.box = ctx_.make_box(random_dictionary(ctx_.rng, ctx_.attrs, ctx_.opt.level), positional,
                              true);
        if (!p.view) p.view = norva::View::create(norva::View::Kind::image, 20, 140);
    }

    double coordinate(double side) {
        Rng& rng = ctx_.rng;
        const uint64_t r = rng.below(20);
        if (r == 0) return std::nan("");
        if (r == 1) return rng.chance(0.5) ? INFINITY : -INFINITY;
        if (r == 2) return rng.chance(0.5) ? 1e300 : -1e300;
        if (r < 6) return rng.real(-side, 2 * side + 1);
        return rng.real(0, side + 1);
    }

    // The private messages through the calls the host makes for them. False
    // when the host has no path to the selector.
    bool run_private(PoolBox& p, t_symbol* sel) {
        Rng& rng = ctx_.rng;
        const std::string s = sel->name;
        const t_rect rect = norva::box_rect(p.box);
        if (s == "paint") {
            p.view->set_recording(rng.chance(0.1));
            norva::box_paint(p.box, *p.view);
            p.view->clear_calls();
        } else if (s == "mt_mousedown" || s == "mt_mousedrag" || s == "mt_mouseup") {
            const auto kind = s == "mt_mousedown"   ? norva::MouseKind::down
                              : s == "mt_mousedrag" ? norva::MouseKind::drag
                                                    : norva::MouseKind::up;
            const int touch = int(rng.chance(0.8) ? rng.range(0, 2) : rng.range(-3, 20));
            norva::box_mouse(p.box, kind, coordinate(rect.width), coordinate(rect.height), touch,
                             uint32_t(rng.chance(0.7) ? 0 : rng.next()));
        } else if (s == "oksize") {
            norva::box_propose_size(p.box, coordinate(600), coordinate(600));
        } else if (s == "assist") {
            bool wrote = false;
            norva::box_assist(p.box, long(rng.range(-1, 3)),
                              long(rng.chance(0.9) ? rng.range(-2, 3) : int64_t(rng.next())),
                              wrote);
        } else if (s == "getvalueof") {
            stored_value(p.box);
        } else if (s == "setvalueof") {
            norva::Atoms a = random_atoms(rng, random_count(rng, ctx_.opt.level), other(p));
            norva::box_setvalue(p.box, long(a.size()), a.data());
        } else if (s == "notify") {
            // The host notifies a box when one of its attributes changes.
            if (rng.chance(0.3)) {
                norva::param_enable(p.box, rng.chance(0.6));
            } else if (!ctx_.attrs.empty()) {
                norva::Atoms a = random_atoms(rng, long(rng.range(0, 4)), nullptr);
                norva::attr_set(p.box, rng.pick(ctx_.attrs), long(a.size()), a.data());
            }
        } else if (s == "stdargs") {
            replace(p, random_positional(rng));
        } else if (s == "info") {
            inspector_open(p.box);
        } else {
            if (std::find(no_path_.begin(), no_path_.end(), s) == no_path_.end())
                no_path_.push_back(s);
            return false;
        }
        return true;
    }

    Context& ctx_;
    PoolBox pool_[3];
    std::vector<t_symbol*> publics_, privates_;
    std::vector<std::string> no_path_;
};

}  // namespace

void check_messages(Context& ctx) {
    const long steps = steps_for(ctx.opt.level, 3000, 15000, 40000);
    {
        LeakWatch leaks;
        {
            MessageRun run(ctx);
            for (long i = 1; i <= steps; i++) run.step(i);
            ctx.note = std::to_string(steps) + " random messages and host calls";
            std::string none = run.unreachable();
            if (!none.empty()) ctx.note += "; no host path for " + none;
        }
        leaks.verify(ctx);
    }
    take_console_counts();
}

// ---- loops -------------------------------------------------------------------------

namespace {

// Whether a message of that selector reaches a handler of the class: its own,
// the other kind of number's, or the catch-all.
bool takes(const Context& ctx, const std::string& sel) {
    for (auto& [name, sig] : ctx.methods) {
        if (sig == SIG_PRIVATE || !name) continue;
        const std::string n = name->name;
        if (n == sel || n == "anything" || (sel == "int" && n == "float")) return true;
    }
    return false;
}

}  // namespace

// Boxes whose outputs come back to their inlets: each message must run round
// the loop until the host's guard cuts it (a console error alone proves
// nothing), no box may wait for its own lock on the way, and the boxes must
// stay whole.
void check_loops(Context& ctx) {
    struct Shape {
        const char* name;
        std::vector<std::pair<int, int>> edges;  // from box, to box (outlet 0)
    };
    const Shape shapes[] = {
        {"a box into itself", {{0, 0}}},
        {"a ring of two", {{0, 1}, {1, 0}}},
        {"a ring of three fanning out", {{0, 1}, {0, 2}, {1, 0}, {2, 0}, {2, 1}}},
    };
    long cut = 0;
    for (const Shape& shape : shapes) {
        std::vector<t_object*> boxes;
        for (int i = 0; i < 3; i++)
            boxes.push_back(
                ctx.make_box({{gensym("size"), {norva::long_atom(1 + 700 * i)}}}, {}, true));
        if (std::find(boxes.begin(), boxes.end(), nullptr) != boxes.end()) return;
        for (auto [from, to] : shape.edges)
            norva::connect(boxes[size_t(from)], 0, boxes[size_t(to)]);
        take_console_counts();
        for (const char* m : {"bang", "int", "list"}) {
            if (!takes(ctx, m)) continue;  // a message it refuses cannot loop
            norva::Atoms a{norva::float_atom(0.5), norva::long_atom(1)};
            const long before = norva::loops_cut();
            ctx.doing(std::string("loops: ") + shape.name + ", message " + m);
            norva::send_message(boxes[0], gensym(m), std::string(m) == "bang" ? 0 : 2, a.data());
            if (norva::loops_cut() == before)
                ctx.fail(std::string(shape.name) + ", " + m +
                         ": no loop ran (the host's loop guard cut none)");
            else
                cut++;
        }
        for (t_object* b : boxes) ctx.check_box(b, shape.name);
        for (t_object* b : boxes) norva::box_free(b);
    }
    ctx.note = std::to_string(cut) + " message loops cut by the host";
}

}  // namespace validate
