// norva-validate CLASS: loads the module that defines CLASS as Norva would and
// runs the checks of the chosen strictness level that the class calls for,
// each in a child process of its own, printing one summary line per check run
// and the reason for each one skipped; the exit status is 1 when any check
// failed, 2 for a usage error.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "validator.h"

namespace validate {

namespace {

// Observers add to these from whatever thread a box writes on, hence atomics. A child starts with
// a copy of the parent's values at the fork, so counts from loading the module are still in them
// until take_console_counts empties them.
std::atomic<long> g_errors{0}, g_warnings{0}, g_posts{0};
std::mutex g_last_mu;
std::string g_last_error;
bool g_verbose = false;

// What a check's child process shares with the validator: the step it is on,
// its progress, and at the end its result. Written by the child only.
struct Shared {
    std::atomic<long> progress{0};  // every step and record check counts
    // Text crosses the process boundary in fixed arrays because a std::string would keep a pointer
    // into the child's own heap, which means nothing in the parent.
    char step[512] = "starting";    // what the check is doing now
    char deadlock[256] = "";        // the host's report of a lock taken twice
    // Plain fields suffice from here on, since the parent reads them after waitpid has reported
    // the child's end; progress is the one it polls while the child runs.
    long failures = 0;
    int first_count = 0;
    char first[5][512] = {};
    char note[512] = "";
    bool done = false;
    Capabilities caps;  // read by a child of their own: reading them makes a box
};
// Null until main maps the block, which is why doing and check_box test it first. Children inherit
// the mapping at the same address, so the pointer holds on both sides of a fork.
Shared* g_shared = nullptr;

// Cuts the text to fit and always ends it with a zero byte: with room 512, a text of 600 bytes
// keeps its first 511. The room must be at least 1, or room - 1 wraps round.
void copy_text(char* to, size_t room, const std::string& from) {
    const size_t n = std::min(room - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// A child that would wait for its own lock forever ends at once, saying so.
constexpr int kDeadlockExit = 86;

// Called once in the parent before any fork, so every child inherits the observers and the lock
// watch without installing them again.
void install_observers() {
    norva::HostEvents ev;
    ev.on_console = [](t_object* box, norva::ConsoleKind kind, const std::string& text) {
        if (kind == norva::ConsoleKind::error) {
            g_errors++;
            // The string, unlike the counters, cannot be atomic, and the threads check may have
            // several threads reporting errors at once.
            std::lock_guard<std::mutex> l(g_last_mu);
            g_last_error = text;
        } else {
            (kind == norva::ConsoleKind::warn ? g_warnings : g_posts)++;
        }
        if (g_verbose) std::fprintf(stderr, "  console: %s\n", text.c_str());
    };
    ev.on_diagnostic = [](const norva::Diagnostic& d) {
        if (d.kind != norva::DiagnosticKind::lock_reentered || !g_shared) return;
        // The report has to be in the shared block before _exit, because the parent builds its
        // "deadlocked" line from it. Returning instead would let the box go on to wait for the
        // lock it already holds.
        copy_text(g_shared->deadlock, sizeof g_shared->deadlock, d.text);
        std::fflush(stdout);
        _exit(kDeadlockExit);
    };
    norva::set_host_events(ev);
    // A box that calls out while holding its lock, and gets the call back,
    // would hang the check; with the holders kept it is named instead.
    norva::watch_locks(true);
}

// The skip functions return null to let a check run, or a reason to skip it. The reason is worded
// to follow "the class declares" in the line main prints.
const char* always(const Capabilities&) { return nullptr; }
const char* needs_outlets(const Capabilities& c) {
    return c.outlets ? nullptr : "no outlet on its boxes, so no message can loop back";
}
// The round trips compare banks by their stored value, so they need it.
const char* needs_state(const Capabilities& c) {
    // The check runs exactly when stored_value is set; the two texts only tell apart a class with
    // no state messages from one that has some but not the pair used for comparing. Presets
    // without a stored value, for example, get past this test and receive the second reason.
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

// Checks run in table order, and each row gives the name, the lowest level that includes it, the
// text for --list, the function and its skip test. The name also feeds check_seed, so renaming a
// check changes its random input.
const Check kChecks[] = {
    {"registration", 1, "the message table, an inlet, every attribute read and set back",
     check_registration, always},
    {"lifecycle", 1, "boxes made and freed in random order; nothing a box made outlives it",
     check_lifecycle, always},
    {"messages", 1, "random messages and host calls of every kind", check_messages, always},
    {"loops", 1, "outlets wired back to inlets: every loop runs until the host cuts it",
     check_loops, needs_outlets},
    {"save", 1, "a box made from its own save is the same box", check_save, always},
    {"parameters", 1, "parameter mode, type and range", check_parameters, needs_parameters},
    {"paint", 1, "paints at random sizes, also without memory", check_paint, needs_paint},
    {"touch", 1, "mouse and touch gestures anywhere", check_touch, needs_touch},
    {"presets", 2, "presets, the stored value and chunked restores round trip", check_presets,
     needs_state},
    {"faults", 2, "every allocation failing in turn", check_faults, always},
    {"threads", 3, "messages, paints and gestures on three threads at once", check_threads, always},
};

std::string check_names() {
    std::string s;
    for (const Check& c : kChecks) s.append(s.empty() ? "" : ", ").append(c.name);
    return s;
}

void list_checks() {
    for (const Check& c : kChecks) std::printf("%-13s level %d  %s\n", c.name, c.level, c.about);
}

const char kUsage[] =
    "usage: norva-validate CLASS [--level 1..3] [--seed N] [--modules DIR]... [--check NAME]\n"
    "                     [--stall SECONDS] [--verbose]\n"
    "       norva-validate --list\n"
    "  --level N     strictness: 1 quick, 2 adds presets and faults, 3 (default) adds\n"
    "                threads and runs everything at full size\n"
    "  --seed N      the seed of every random choice (printed; default from the clock)\n"
    "  --modules DIR also search DIR for modules (repeatable)\n"
    "  --check NAME  run only that check (--list names them)\n"
    "  --stall S     a check that makes no progress for S seconds hangs (default 120)\n"
    "  --list        list the checks and exit\n"
    "  --verbose     print what the boxes write on the console\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n"
    "exit status: 0 when every check run passed, 1 when one failed or the module\n"
    "did not load, 2 a usage error\n";

bool parse_number(const char* s, uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(s, &end, 10);
    // The whole text must be digits that strtoull consumes: "12x" stops at the x and is refused,
    // and the test of *s refuses an empty string, for which strtoull would report a clean end.
    return *s && end && *end == '\0';
}

// 0 to go on, else the exit status (-1 for a clean exit after --help).
int parse_options(int argc, char** argv, Options& o) {
    // Kept apart from the value because --seed 0 is a valid choice that could not be told from no
    // seed at all.
    bool seeded = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            // Advances the loop's own index, so the value is not read again as an option. Whatever
            // comes next is taken, even a word with dashes: "--modules --list" names a folder
            // called --list.
            if (i + 1 < argc) return argv[++i];
            std::fprintf(stderr, "norva-validate: %s needs a value\n", what);
            return nullptr;
        };
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            // Acts as soon as it is met, as --version and --list do: a bad option before it is
            // reported, one after it is never looked at.
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--version") {
            std::printf("norva-validate %s\n", NORVA_VERSION);
            return -1;
        } else if (a == "--list") {
            list_checks();
            return -1;
        } else if (a == "--stall") {
            const char* v = value("--stall");
            if (!v || !parse_number(v, n) || n < 1 || n > 86400) {
                std::fprintf(stderr, "norva-validate: --stall must be 1 to 86400 seconds\n");
                return 2;
            }
            o.stall_seconds = int(n);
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
            // A later --check replaces an earlier one, whereas --modules adds to a list.
            o.only = v;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not reach this branch, as the test asks for more than one character;
            // it is taken as the class name.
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
        // Tested after the loop so that --level may come after --check. A real check above the
        // chosen level is refused too: "--check threads --level 2" ends here because threads is
        // level 3.
        std::fprintf(stderr, "norva-validate: no check named %s at level %d; the checks: %s\n",
                     o.only.c_str(), o.level, check_names().c_str());
        return 2;
    }
    // The remainder keeps the seed to nine digits at most, short enough to type back from the
    // printed line.
    if (!seeded)
        o.seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000000;
    return 0;
}

// Each check's own seed, so that one check can be rerun alone (--check) with
// the same input as in the full run.
uint64_t check_seed(uint64_t seed, const char* name) {
    // Mixes the name into the seed byte by byte, in unsigned arithmetic that may wrap. Since
    // nothing but the seed and the name goes in, adding or reordering checks leaves the seeds of
    // the others unchanged.
    uint64_t h = seed ^ 0xcbf29ce484222325ull;
    for (const char* p = name; *p; p++) h = (h ^ uint8_t(*p)) * 0x100000001b3ull;
    return h;
}

// The check's result as its child left it, printed as one summary line and
// its first failures.
void print_result(const Check& check, bool ok, const std::string& note, double secs, long failures,
                  const std::vector<std::string>& first) {
    std::printf("%-4s %-13s %s (%.1f s)\n", ok ? "ok" : "FAIL", check.name, note.c_str(), secs);
    if (!ok) {
        // The count can exceed the lines below it: a check with 12 failures prints "12 failures"
        // and the five that were kept.
        std::printf("     %ld failure%s; the first:\n", failures, failures == 1 ? "" : "s");
        for (const std::string& f : first) std::printf("     - %s\n", f.c_str());
    }
    std::fflush(stdout);
}

// Runs in the child: the check itself, its result left in the shared block.
[[noreturn]] void run_in_child(const Options& opt, t_class* cls, const Capabilities& caps,
                               const Check& check, uint64_t seed) {
    // Must come before the check, because the random atoms and dictionaries draw on what it
    // learns, and that is held per process. It makes a box of the class; a crash in it is reported
    // with the step still at "starting".
    learn_class(cls);
    Context ctx(opt, cls, seed, caps);
    check.run(ctx);
    norva::faults::reset();
    g_shared->failures = ctx.failures();
    for (const std::string& f : ctx.first_failures()) {
        // The bound of the shared array, the same five that Context::fail keeps; change the two
        // together.
        if (g_shared->first_count >= 5) break;
        copy_text(g_shared->first[g_shared->first_count++], sizeof g_shared->first[0], f);
    }
    copy_text(g_shared->note, sizeof g_shared->note, ctx.note);
    // Set last, so a module that calls exit(0) in the middle of a check leaves it false and the
    // parent reports "ended early" instead of a pass.
    g_shared->done = true;
    // _exit does not flush stdio, so buffered output would be lost without this. It also skips
    // exit handlers and static destructors, which the child shares with the parent by copy.
    std::fflush(stdout);
    _exit(0);
}

std::string signal_text(int sig) {
    // A glibc call that gives the short name without its prefix, or null for a number it does not
    // know: on Linux, 11 becomes "signal 11 (SIGSEGV)".
    const char* name = sigabbrev_np(sig);
    return std::string("signal ") + std::to_string(sig) +
           (name ? std::string(" (SIG") + name + ")" : "");
}

// Each check in a child process of its own: a crash, a hang or a deadlock
// fails that check with the step it was on, and the others still run.
bool run_check(const Options& opt, t_class* cls, const Capabilities& caps, const Check& check) {
    const uint64_t seed = check_seed(opt.seed, check.name);
    // Builds a fresh block over the last one, so no step, failure or done flag carries over. The
    // previous child has been reaped by then. The capabilities in the block are wiped too, which
    // is why main works from its own copy.
    new (g_shared) Shared();
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Anything still buffered would be copied into the child by fork and printed a second time
    // when the child flushes.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        print_result(check, false, "could not start", 0, 1,
                     {std::string("fork: ") + std::strerror(errno)});
        return false;
    }
    // Does not return, so everything below is the parent's side.
    if (child == 0) run_in_child(opt, cls, caps, check, seed);
    int status = 0;
    // Progress starts at 0, so the first poll counts as a change and starts the stall clock
    // afresh.
    long last = -1;
    auto still_since = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Any change restarts the clock, so a long check may run far past the stall limit while it
        // keeps reporting. With the default of 120, a count that stays at 57 for more than 120
        // seconds is a hang, even if the child is busy.
        const long now = g_shared->progress.load();
        if (now != last) {
            last = now;
            still_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still_since >
                   std::chrono::seconds(opt.stall_seconds)) {
            kill(child, SIGKILL);
            // Reaps the killed child, then the status is overwritten with -1 so that this kill is
            // not reported below as a crash of the module.
            waitpid(child, &status, 0);
            status = -1;
            break;
        }
    }
    // Gives the seed of the whole run, not the check's own, since check_seed derives that again on
    // the rerun.
    const std::string rerun = " (seed " + std::to_string(opt.seed) + ": rerun with --seed " +
                              std::to_string(opt.seed) + " --check " + check.name + ")";
    const std::string step = g_shared->step;
    if (status == -1) {
        print_result(
            check, false, "hung", seconds(), 1,
            {"no progress for " + std::to_string(opt.stall_seconds) + " s while " + step + rerun});
        return false;
    }
    if (WIFSIGNALED(status)) {
        print_result(check, false, "crashed", seconds(), 1,
                     {"the module crashed with " + signal_text(WTERMSIG(status)) + " while " +
                      step + rerun});
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kDeadlockExit) {
        print_result(check, false, "deadlocked", seconds(), 1,
                     {std::string("deadlock under the object's lock while ") + step + ": " +
                      g_shared->deadlock + rerun});
        return false;
    }
    // Catches a child that left with an unexpected status, and also one that exited with 0 before
    // its result was complete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !g_shared->done) {
        print_result(check, false, "ended early", seconds(), 1,
                     {"the check's process exited with " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " while " +
                      step + rerun});
        return false;
    }
    std::vector<std::string> first;
    for (int i = 0; i < g_shared->first_count; i++) first.push_back(g_shared->first[i]);
    const bool ok = g_shared->failures == 0;
    print_result(check, ok, g_shared->note, seconds(), g_shared->failures, first);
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
    // Counts every failure but keeps the text of the first five, and does not stop the check.
    failures_++;
    if (first_.size() < 5) first_.push_back(what);
}

void Context::doing(const std::string& what) {
    if (!g_shared) return;
    // Call this before the step, not after: if the step crashes or hangs, this text is what the
    // parent reports. The progress count also restarts the parent's stall clock.
    copy_text(g_shared->step, sizeof g_shared->step, what);
    g_shared->progress++;
}

bool Context::check_box(t_object* box, const std::string& step, bool whole) {
    // Counts as progress without changing the step text, so a long run of box checks is not taken
    // for a hang. A null box has no fault to record and passes.
    if (g_shared) g_shared->progress++;
    std::string fault = record_fault(box, whole);
    if (fault.empty()) return true;
    fail(step + ": " + fault);
    return false;
}

t_object* Context::make_box(const norva::AttrList& a, const norva::Atoms& positional, bool must) {
    std::string err;
    t_object* box = norva::box_new(cls, positional, a, &err);
    // With must false, a box that could not be made is an accepted outcome and the caller gets
    // null without a failure. The context keeps no hold on the box it returns.
    if (!box && must) fail("a box could not be made: " + err);
    // Proposes at most 1500 a side: a box that came out 4000 by 300 is asked to become 1500 by
    // 300.
    if (box) keep_paintable(box);
    return box;
}

ConsoleCounts take_console_counts() {
    // Reads and clears each counter in one step, so a message arriving meanwhile is counted now or
    // next time, never lost. The three are not taken as one snapshot.
    return {g_errors.exchange(0), g_warnings.exchange(0), g_posts.exchange(0)};
}

std::string last_console_error() {
    std::lock_guard<std::mutex> l(g_last_mu);
    // Returns a copy made under the lock. Taking the counts does not clear this text, so it may
    // date from an earlier step unless errors were counted since.
    return g_last_error;
}

}  // namespace validate

int main(int argc, char** argv) {
    using namespace validate;
    Options opt;
    int status = parse_options(argc, argv, opt);
    // Turns the -1 of --help, --version and --list into exit status 0.
    if (status) return status < 0 ? 0 : status;
    g_verbose = opt.verbose;
    void* shared =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "norva-validate: no shared memory: %s\n", std::strerror(errno));
        return 1;
    }
    // Set before the observers are installed, as the lock report writes through this pointer.
    g_shared = new (shared) Shared();
    install_observers();
    for (const std::string& d : opt.module_dirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(d, ec)) {
            std::fprintf(stderr, "norva-validate: --modules %s: no such folder\n", d.c_str());
            return 2;
        }
        // The folders have to be added before find_class below looks for the class.
        norva::add_module_dir(d);
    }

    std::string err;
    t_class* cls = norva::find_class(opt.class_name, &err);
    if (!cls) {
        std::printf("FAIL load          class %s: %s\n", opt.class_name.c_str(), err.c_str());
        return 1;
    }
    std::printf("norva-validate %s --level %d --seed %llu\n", opt.class_name.c_str(), opt.level,
                static_cast<unsigned long long>(opt.seed));
    std::fflush(stdout);
    // Reading what the class declares makes a box, which runs module code; in a child, a crash
    // there ends in a reported failure instead of taking the validator down.
    const pid_t reader = fork();
    if (reader == 0) {
        g_shared->caps = declared_capabilities(cls);
        g_shared->done = true;
        _exit(0);
    }
    status = 0;
    // The tests run left to right: waitpid is not called after a failed fork, and the status is
    // not looked at unless this child was reaped.
    if (reader < 0 || waitpid(reader, &status, 0) != reader || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !g_shared->done) {
        std::printf(
            "FAIL declares      the module %s while a box was made to read what it "
            "declares\n",
            reader < 0            ? "could not be run"
            : WIFSIGNALED(status) ? ("crashed with " + signal_text(WTERMSIG(status))).c_str()
                                  : "failed");
        return 1;
    }
    // Copied out because run_check rebuilds the shared block for each check.
    const Capabilities caps = g_shared->caps;
    std::printf("declares: %s\n", capabilities_text(caps).c_str());
    std::fflush(stdout);
    int failed = 0, ran = 0, skipped = 0;
    for (const Check& c : kChecks) {
        // Checks left out by --level or --check are passed over silently; the skipped count covers
        // those the class does not call for.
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
    // With 9 checks run, 1 failed and 2 skipped this reads "FAILED: 8 of 9 checks passed, 2
    // skipped". If the one check asked for is skipped, it reads "passed: 0 of 0" and the exit
    // status is 0.
    std::printf("%s: %d of %d checks passed, %d skipped (rerun with --seed %llu)\n",
                failed ? "FAILED" : "passed", ran - failed, ran, skipped,
                static_cast<unsigned long long>(opt.seed));
    return failed ? 1 : 0;
}
