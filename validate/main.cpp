// norva-validate CLASS: loads the module that defines CLASS as Norva would and
// runs the checks of the chosen strictness level that the class calls for,
// printing one summary line per check run and the reason for each one
// skipped; the exit status is 1 when any check failed, 2 for a usage error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "validator.h"

namespace validate {

namespace {

std::atomic<long> g_errors{0}, g_warnings{0}, g_posts{0};
std::mutex g_last_mu;
std::string g_last_error;
bool g_verbose = false;

// A step that never returns (a lock left held, a loop without end) must fail
// the run, not hang it: every record check counts as progress.
std::atomic<long> g_progress{0};
std::atomic<const char*> g_current_check{"load"};
constexpr int kStallSeconds = 120;

void start_watchdog() {
    std::thread([] {
        long last = -1;
        int still = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long now = g_progress.load();
            still = now == last ? still + 1 : 0;
            last = now;
            if (still >= kStallSeconds) {
                std::printf("FAIL %-13s no progress for %d s: a step hangs (deadlock?)\n",
                            g_current_check.load(), kStallSeconds);
                std::fflush(stdout);
                std::_Exit(1);
            }
        }
    }).detach();
}

void install_observers() {
    norva::HostEvents ev;
    ev.on_console = [](t_object* box, norva::ConsoleKind kind, const std::string& text) {
        if (kind == norva::ConsoleKind::error) {
            g_errors++;
            std::lock_guard<std::mutex> l(g_last_mu);
            g_last_error = text;
        } else {
            (kind == norva::ConsoleKind::warn ? g_warnings : g_posts)++;
        }
        if (g_verbose) std::fprintf(stderr, "  console: %s\n", text.c_str());
    };
    norva::set_host_events(ev);
}

const char* always(const Capabilities&) { return nullptr; }
const char* needs_outlets(const Capabilities& c) {
    return c.outlets ? nullptr : "no outlet on its boxes, so no message can loop back";
}
// The round trips compare banks by their stored value, so they need it.
const char* needs_state(const Capabilities& c) {
    if (!c.presets && !c.stored_value && !c.chunked_restore)
        return "no \"preset\", \"getvalueof\"/\"setvalueof\" or \"recall_preset\" message";
    return c.stored_value ? nullptr
                          : "no \"getvalueof\"/\"setvalueof\", by which presets are compared";
}
const char* needs_parameters(const Capabilities& c) {
    return c.parameters ? nullptr : "no parameter mapping (class_parameter_mappable)";
}
const char* needs_paint(const Capabilities& c) { return c.paint ? nullptr : "no \"paint\" method"; }
const char* needs_touch(const Capabilities& c) {
    return c.touch ? nullptr : "no \"mt_mousedown\", \"mt_mousedrag\" and \"mt_mouseup\" methods";
}

const Check kChecks[] = {
    {"registration", 1, check_registration, always},
    {"lifecycle", 1, check_lifecycle, always},
    {"messages", 1, check_messages, always},
    {"loops", 1, check_loops, needs_outlets},
    {"save", 1, check_save, always},
    {"parameters", 1, check_parameters, needs_parameters},
    {"paint", 1, check_paint, needs_paint},
    {"touch", 1, check_touch, needs_touch},
    {"presets", 2, check_presets, needs_state},
    {"faults", 2, check_faults, always},
    {"threads", 3, check_threads, always},
};

const char kUsage[] =
    "usage: norva-validate CLASS [--level 1..3] [--seed N] [--modules DIR]... [--check NAME]\n"
    "                     [--verbose]\n"
    "  --level N     strictness: 1 quick, 2 adds presets and faults, 3 (default) adds\n"
    "                threads and runs everything at full size\n"
    "  --seed N      the seed of every random choice (printed; default from the clock)\n"
    "  --modules DIR also search DIR for modules (repeatable)\n"
    "  --check NAME  run only that check\n"
    "  --verbose     print what the boxes write on the console\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n"
    "exit status: 0 when every check run passed, 1 when one failed or the module\n"
    "did not load, 2 a usage error\n";

bool parse_number(const char* s, uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(s, &end, 10);
    return *s && end && *end == '\0';
}

// 0 to go on, else the exit status (-1 for a clean exit after --help).
int parse_options(int argc, char** argv, Options& o) {
    bool seeded = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 < argc) return argv[++i];
            std::fprintf(stderr, "norva-validate: %s needs a value\n", what);
            return nullptr;
        };
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("norva-validate %s\n", NORVA_VERSION);
            return -1;
        } else if (a == "--level") {
            const char* v = value("--level");
            if (!v || !parse_number(v, n) || n < 1 || n > 3) {
                std::fprintf(stderr, "norva-validate: --level must be 1, 2 or 3\n");
                return 2;
            }
            o.level = int(n);
        } else if (a == "--seed") {
            const char* v = value("--seed");
            if (!v || !parse_number(v, n)) {
                std::fprintf(stderr, "norva-validate: --seed must be a whole number\n");
                return 2;
            }
            o.seed = n;
            seeded = true;
        } else if (a == "--modules") {
            const char* v = value("--modules");
            if (!v) return 2;
            o.module_dirs.push_back(v);
        } else if (a == "--check") {
            const char* v = value("--check");
            if (!v) return 2;
            o.only = v;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "norva-validate: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (o.class_name.empty()) {
            o.class_name = a;
        } else {
            std::fprintf(stderr, "norva-validate: only one CLASS may be given\n");
            return 2;
        }
    }
    if (o.class_name.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A misspelt check name is the command line's fault, not the module's: it
    // would otherwise pass as a run of no checks.
    if (!o.only.empty() &&
        std::none_of(std::begin(kChecks), std::end(kChecks),
                     [&](const Check& c) { return o.only == c.name && c.level <= o.level; })) {
        std::fprintf(stderr, "norva-validate: no check named %s at level %d\n", o.only.c_str(),
                     o.level);
        return 2;
    }
    if (!seeded)
        o.seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000000;
    return 0;
}

// Each check's own seed, so that one check can be rerun alone (--check) with
// the same input as in the full run.
uint64_t check_seed(uint64_t seed, const char* name) {
    uint64_t h = seed ^ 0xcbf29ce484222325ull;
    for (const char* p = name; *p; p++) h = (h ^ uint8_t(*p)) * 0x100000001b3ull;
    return h;
}

bool run_check(const Options& opt, t_class* cls, const Capabilities& caps, const Check& check) {
    g_current_check = check.name;
    Context ctx(opt, cls, check_seed(opt.seed, check.name), caps);
    const auto start = std::chrono::steady_clock::now();
    check.run(ctx);
    norva::faults::reset();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ok = ctx.failures() == 0;
    std::printf("%-4s %-13s %s (%.1f s)\n", ok ? "ok" : "FAIL", check.name, ctx.note.c_str(), secs);
    if (!ok) {
        std::printf("     %ld failure%s; the first:\n", ctx.failures(),
                    ctx.failures() == 1 ? "" : "s");
        for (const std::string& f : ctx.first_failures()) std::printf("     - %s\n", f.c_str());
    }
    std::fflush(stdout);
    return ok;
}

}  // namespace

Context::Context(const Options& o, t_class* c, uint64_t s, const Capabilities& k)
    : opt(o),
      cls(c),
      seed(s),
      caps(k),
      rng(s),
      methods(norva::class_method_names(c)),
      attrs(norva::class_attr_names(c)) {}

void Context::fail(const std::string& what) {
    failures_++;
    if (first_.size() < 5) first_.push_back(what);
}

bool Context::check_box(t_object* box, const std::string& step, bool whole) {
    g_progress++;
    std::string fault = record_fault(box, whole);
    if (fault.empty()) return true;
    fail(step + ": " + fault);
    return false;
}

t_object* Context::make_box(const norva::AttrList& a, const norva::Atoms& positional, bool must) {
    std::string err;
    t_object* box = norva::box_new(cls, positional, a, &err);
    if (!box && must) fail("a box could not be made: " + err);
    if (box) keep_paintable(box);
    return box;
}

ConsoleCounts take_console_counts() {
    return {g_errors.exchange(0), g_warnings.exchange(0), g_posts.exchange(0)};
}

std::string last_console_error() {
    std::lock_guard<std::mutex> l(g_last_mu);
    return g_last_error;
}

}  // namespace validate

int main(int argc, char** argv) {
    using namespace validate;
    Options opt;
    int status = parse_options(argc, argv, opt);
    if (status) return status < 0 ? 0 : status;
    g_verbose = opt.verbose;
    install_observers();
    start_watchdog();
    for (const std::string& d : opt.module_dirs) norva::add_module_dir(d);

    std::string err;
    t_class* cls = norva::find_class(opt.class_name, &err);
    if (!cls) {
        std::printf("FAIL load          class %s: %s\n", opt.class_name.c_str(), err.c_str());
        return 1;
    }
    std::printf("norva-validate %s --level %d --seed %llu\n", opt.class_name.c_str(), opt.level,
                static_cast<unsigned long long>(opt.seed));
    const Capabilities caps = declared_capabilities(cls);
    std::printf("declares: %s\n", capabilities_text(caps).c_str());
    std::fflush(stdout);
    int failed = 0, ran = 0, skipped = 0;
    for (const Check& c : kChecks) {
        if (c.level > opt.level || (!opt.only.empty() && opt.only != c.name)) continue;
        if (const char* why = c.skip_reason(caps)) {
            std::printf("skip %-13s the class declares %s\n", c.name, why);
            skipped++;
            continue;
        }
        ran++;
        if (!run_check(opt, cls, caps, c)) failed++;
    }
    norva::run_quit_tasks();
    std::printf("%s: %d of %d checks passed, %d skipped (rerun with --seed %llu)\n",
                failed ? "FAILED" : "passed", ran - failed, ran, skipped,
                static_cast<unsigned long long>(opt.seed));
    return failed ? 1 : 0;
}
