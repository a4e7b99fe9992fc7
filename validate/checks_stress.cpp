// The validator's checks under pressure: messages, paint and mouse from three
// threads at once, and a scenario rerun with each of its host allocations
// failing in turn.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "validator.h"

namespace validate {

// ---- threads -----------------------------------------------------------------------

namespace {

// Messages a box may get from another thread: anything but what resizes the
// box itself, which only the thread that owns the patch does.
bool thread_safe_selector(t_symbol* s) {
    // rfind with a start of 0 can only match at the very front, so this is a prefix test:
    // "patching_rect" gives 0 and is refused, while "size" gives npos and passes.
    const std::string n = s->name;
    return n.rfind("patching_", 0) != 0;
}

}  // namespace

// Three workers share two boxes while the calling thread keeps checking them. The message and
// mouse threads run a fixed number of rounds, and the painter and the checking loop run until
// those two are done.
void check_threads(Context& ctx) {
    const long rounds = ctx.opt.level >= 3 ? 4000 : 800;
    t_object* boxes[2] = {ctx.make_box({{gensym("size"), {norva::long_atom(64)}},
                                        {gensym("patching_rect"),
                                         {norva::long_atom(0), norva::long_atom(0),
                                          norva::long_atom(200), norva::long_atom(100)}}},
                                       {}, true),
                          ctx.make_box({{gensym("setstyle"), {norva::long_atom(3)}}}, {}, true)};
    if (!boxes[0] || !boxes[1]) return;
    std::vector<t_symbol*> selectors;
    for (auto& [name, sig] : ctx.methods)
        if (sig != SIG_PRIVATE) selectors.push_back(name);
    // An attribute's name doubles as a message selector here, so setters race with paints and
    // gestures too.
    for (t_symbol* a : ctx.attrs)
        if (thread_safe_selector(a)) selectors.push_back(a);
    // These three go in unconditionally, so the list that rng.pick draws from is never empty.
    for (const char* c : {"copy", "paste", "pastereplace"}) selectors.push_back(gensym(c));

    // Set once by the joiner thread and polled by the painter and the checking loop, hence atomic.
    std::atomic<bool> stop{false};
    Rng seeds(ctx.rng.next());
    // All three seeds are drawn before any thread starts and each thread builds its own Rng from
    // one, so no generator is shared. A rerun with the same seed repeats what each thread draws,
    // though not how the threads interleave.
    const uint64_t s1 = seeds.next(), s2 = seeds.next(), s3 = seeds.next();
    std::thread messages([&] {
        Rng rng(s1);
        for (long i = 0; i < rounds; i++) {
            t_object* b = boxes[rng.below(2)];
            norva::Atoms a = random_atoms(rng, long(rng.range(0, 200)), boxes[rng.below(2)]);
            norva::send_message(b, rng.pick(selectors), long(a.size()), a.data());
        }
    });
    // Paints and gestures run beside the messages only for a class that
    // declares them; the threads still start, so the joins stay one shape.
    const bool paints = ctx.caps.paint, gestures = ctx.caps.touch;
    std::thread painter([&] {
        Rng rng(s2);
        if (!paints) return;
        auto v0 = norva::View::create(norva::View::Kind::image, 200, 100);
        auto v1 = norva::View::create(norva::View::Kind::image, 20, 140);
        // No round count here: painting goes on for as long as messages or gestures are still
        // arriving.
        while (!stop.load()) {
            norva::box_paint(boxes[0], *v0);
            norva::box_paint(boxes[1], *v1);
        }
    });
    std::thread mouse([&] {
        Rng rng(s3);
        // The gestures flag sits in the loop condition, so for a class without touch the thread
        // ends at once and can still be joined.
        for (long i = 0; gestures && i < rounds; i++) {
            t_object* b = boxes[rng.below(2)];
            const int touch = int(rng.range(0, 3));
            // The ranges reach past the edges: the first box is 200 by 100, and x runs from -10 to
            // 210 and y from -10 to 150.
            norva::box_mouse(b, norva::MouseKind::down, rng.real(-10, 210), rng.real(-10, 150),
                             touch, 0);
            for (int k = 0, n = int(rng.range(0, 8)); k < n; k++)
                norva::box_mouse(b, norva::MouseKind::drag, rng.real(-10, 210), rng.real(-10, 150),
                                 touch, uint32_t(rng.chance(0.2) ? 4 : 0));
            norva::box_mouse(b, norva::MouseKind::up, rng.real(-10, 210), rng.real(-10, 150), touch,
                             0);
        }
    });
    // Meanwhile this thread reads the records under their locks, so a bank
    // seen half replaced would show here.
    long looks = 0;
    auto busy = [&] { return !stop.load(); };
    // Waiting for the two finite threads needs a thread of its own, because this one is busy
    // checking boxes. Both are joined here and must not be joined again below. The flag is raised
    // only after both joins, so the paints outlast every message and gesture.
    std::thread joiner([&] {
        messages.join();
        mouse.join();
        stop = true;
    });
    while (busy()) {
        for (t_object* b : boxes) ctx.check_box(b, "while three threads run", false);
        looks++;
        std::this_thread::yield();
    }
    // The joiner comes first because the painter leaves its loop only after the joiner has raised
    // the flag. Both joins must precede the final checks and the frees, since the workers use the
    // boxes until they end.
    joiner.join();
    painter.join();
    for (t_object* b : boxes) ctx.check_box(b, "after three threads ran");
    for (t_object* b : boxes) norva::box_free(b);
    take_console_counts();
    ctx.note = std::to_string(rounds) + " messages" +
               (gestures ? " and " + std::to_string(rounds) + " gestures" : "") +
               (paints ? " beside continuous paints, " : ", ") + std::to_string(looks) +
               " looks at the records";
}

// ---- faults ------------------------------------------------------------------------

namespace {

// One fixed run through the host's allocations: creation, growing banks past
// the stack buffers, the scroll image, the clipboard, presets, stored values,
// the chunked restore, statistics, gestures, attribute reads and a save.
// Every step is followed by the invariant check of each live box.
class Scenario {
public:
    // Seeded from ctx.seed rather than drawn from ctx.rng, so every Scenario sends the same
    // numbers. That is what lets allocation n of a failing run stand for allocation n of the dry
    // run.
    explicit Scenario(Context& ctx) : ctx_(ctx), rng_(ctx.seed) {}

    // The steps share a_ and b_ and build on each other, so their order matters. Either box may be
    // null when its creation was the step that failed, so each step either tests for that or goes
    // through send and paint, which ignore a null box.
    void run() {
        a_ = box({{"size", "40"}, {"setstyle", "2"}, {"patching_rect", "0 0 120 80"}});
        b_ = box({{"size", "3"}});
        step("list", [&] { send(a_, "list", numbers(1500)); });
        step("paint", [&] {
            if (caps().paint) paint(a_);
        });
        step("size", [&] { send(a_, "size", {norva::long_atom(3000)}); });
        // By now the bank was resized to 3000 and the style is changed as well, so this paint
        // meets a box that differs from the one painted before.
        step("style and paint", [&] {
            send(a_, "setstyle", {norva::long_atom(1)});
            if (caps().paint) paint(a_);
        });
        step("clipboard", [&] {
            send(a_, "copy", {});
            send(b_, "paste", {});
            send(b_, "pastereplace", {});
            send(a_, "copy", {});
        });
        step("preset", [&] {
            if (a_ && caps().presets) norva::box_preset(a_);
        });
        step("stored value", [&] {
            if (!a_ || !b_ || !caps().stored_value) return;
            norva::Atoms v = stored_value(a_);
            norva::box_setvalue(b_, long(v.size()), v.data());
            norva::Atoms more = numbers(1200);
            norva::box_setvalue(b_, long(more.size()), more.data());
        });
        // Three shapes of one message: a lone number gives the size, a start followed by values
        // fills a run, and no arguments publishes. Here 50 sliders are announced and 30 values go
        // in from index 5, so the run covers indexes 5 to 34 and leaves the rest unsent.
        step("chunked restore", [&] {
            if (!caps().chunked_restore) return;
            send(b_, "recall_preset", {norva::long_atom(50)});
            norva::Atoms run = numbers(30);
            run.insert(run.begin(), norva::long_atom(5));
            send(b_, "recall_preset", run);
            send(b_, "recall_preset", {});
        });
        step("statistics", [&] {
            send(a_, "quantiles",
                 {norva::float_atom(0.1), norva::float_atom(0.5), norva::float_atom(0.9)});
            send(a_, "normalize", {norva::float_atom(1)});
            send(a_, "sum", {});
        });
        step("gesture", [&] {
            if (!a_ || !caps().touch) return;
            norva::box_mouse(a_, norva::MouseKind::down, 10, 10, 0, 0);
            norva::box_mouse(a_, norva::MouseKind::drag, 90, 60, 0, 0);
            norva::box_mouse(a_, norva::MouseKind::up, 90, 60, 0, 0);
        });
        step("attribute reads", [&] {
            norva::Atoms v;
            for (t_symbol* s : ctx_.attrs)
                if (a_) norva::attr_get(a_, s, v);
        });
        step("save and new", [&] {
            if (!a_) return;
            std::string err;
            if (t_object* c = norva::box_new(ctx_.cls, {}, norva::box_save(a_), &err))
                norva::box_free(c);
        });
        step("free", [&] {
            if (a_) norva::box_free(a_);
            if (b_) norva::box_free(b_);
            // step checks both boxes once this returns, so the pointers must be null by then or it
            // would check freed boxes.
            a_ = b_ = nullptr;
        });
    }
    // Set it before run, since every check message is built from it.
    std::string label;  // names the failing allocation in faults

private:
    const Capabilities& caps() const { return ctx_.caps; }
    // Each text is a list of integers separated by single characters: "0 0 120 80" becomes four
    // atoms. A failed creation returns null without reporting a failure, because a refused
    // allocation may rightly cause it.
    t_object* box(std::initializer_list<std::pair<const char*, const char*>> attrs) {
        norva::AttrList d;
        for (auto [name, text] : attrs) {
            norva::Atoms v;
            for (const char* p = text; *p;) {
                char* end = nullptr;
                v.push_back(norva::long_atom(std::strtoll(p, &end, 10)));
                // strtoll stops at the separator, which is skipped; at the terminator the pointer
                // stays put and the loop ends.
                p = *end ? end + 1 : end;
            }
            d.push_back({gensym(name), v});
        }
        std::string err;
        t_object* b = norva::box_new(ctx_.cls, {}, d, &err);
        if (b) ctx_.check_box(b, label + ", after creation");
        return b;
    }
    norva::Atoms numbers(long n) {
        norva::Atoms v;
        for (long i = 0; i < n; i++) v.push_back(norva::float_atom(rng_.real(-1.2, 1.2)));
        return v;
    }
    // The atoms are taken by value, so the call gets a writable array that lives until it returns.
    void send(t_object* b, const char* sel, norva::Atoms a) {
        if (b) norva::send_message(b, gensym(sel), long(a.size()), a.data());
    }
    void paint(t_object* b) {
        if (!b) return;
        auto view = norva::View::create(norva::View::Kind::image, 120, 80);
        norva::box_paint(b, *view);
    }
    // Checking after every step, not just at the end, ties a broken box to the step that broke it.
    void step(const char* name, const std::function<void()>& f) {
        f();
        for (t_object* b : {a_, b_})
            if (b) ctx_.check_box(b, label + ", after " + name);
    }

    Context& ctx_;
    Rng rng_;
    t_object* a_ = nullptr;
    t_object* b_ = nullptr;
};

}  // namespace

// A dry run counts the scenario's host allocations, then the scenario is rerun once for each of
// them with that one failing. With 240 counted, n goes from 1 to 240 and the scenario runs 241
// times in all.
void check_faults(Context& ctx) {
    norva::run_quit_tasks();
    const long before = norva::faults::allocation_count();
    {
        Scenario dry(ctx);
        dry.label = "without faults";
        dry.run();
    }
    const long sites = norva::faults::allocation_count() - before;
    long reported = 0;
    for (long n = 1; n <= sites; n++) {
        // Quit tasks run before the live count is taken and again after the scenario, so whatever
        // they release is absent from both readings and is not mistaken for a leak.
        norva::run_quit_tasks();
        const long live = norva::faults::live_allocations();
        // Discards earlier counts, so the reading after the run covers this run alone.
        take_console_counts();
        if (ctx.opt.verbose) std::fprintf(stderr, "  allocation %ld fails:\n", n);
        {
            Scenario s(ctx);
            s.label = "allocation " + std::to_string(n) + " failing";
            // Armed right before the run, so that n counts from the scenario's first allocation.
            norva::faults::fail_nth_allocation(n);
            s.run();
            // Disarmed before the quit tasks and the leak count, so the fault cannot reach past
            // the scenario.
            norva::faults::reset();
        }
        // A failed allocation that leaves no console error is only mentioned in verbose mode; it
        // does not fail the check.
        if (take_console_counts().errors > 0)
            reported++;
        else if (ctx.opt.verbose)
            std::fprintf(stderr, "  allocation %ld failed without a console error\n", n);
        norva::run_quit_tasks();
        // Compares with the count from before this run, not with zero: 12 live before and 14 after
        // reports 2.
        const long leaked = norva::faults::live_allocations() - live;
        if (leaked != 0)
            ctx.fail("allocation " + std::to_string(n) + " failing: " + std::to_string(leaked) +
                     " host allocations were never freed");
    }
    ctx.note = std::to_string(sites) + " allocations failed one at a time, " +
               std::to_string(reported) + " of them reported on the console";
}

}  // namespace validate
