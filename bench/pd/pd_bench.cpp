// The Pd library "norva_bench": Google Benchmark run inside Pd, where a list
// goes into a [tallybank] of the bridge and back out, beside Pd's own
// [array set] followed by [array get] of the same list (norva_bench.pd holds
// both). bench_pd_bridge starts Pd with it; the benchmark's arguments come in
// NORVA_PD_BENCH_ARGS, separated by newlines. The library also holds the
// drawing benchmark's feeder and timer (draw_bench.sh) and the wake
// benchmark's stopwatch (wake_bench.sh).
#include <benchmark/benchmark.h>
#include <m_pd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a [receive] of that name gets, or null when the patch has none.
t_pd* receiver(const char* name) { return gensym(name)->s_thing; }

std::vector<t_atom> ramp(int n) {
    std::vector<t_atom> atoms(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) SETFLOAT(&atoms[size_t(i)], t_float(i % 100) / 100.0f);
    return atoms;
}

// One list of n floats per iteration into the patch's receiver `name`.
void send_lists(benchmark::State& state, const char* name) {
    const int n = int(state.range(0));
    t_pd* to = receiver(name);
    if (!to) {
        state.SkipWithError("the patch has no such receiver");
        return;
    }
    std::vector<t_atom> atoms = ramp(n);
    for (auto _ : state) pd_list(to, &s_list, n, atoms.data());
    state.SetItemsProcessed(state.iterations() * n);
}

// Into [tallybank] through the bridge, and its list back out of its outlet.
void BM_PdList(benchmark::State& state) {
    send_lists(state, state.range(0) == 8 ? "bench-bridge-8" : "bench-bridge-32767");
}
// Pd's arrays: the same list stored by [array set], then read by [array get].
void BM_PdList_Baseline(benchmark::State& state) {
    send_lists(state, state.range(0) == 8 ? "bench-array-8" : "bench-array-32767");
}
BENCHMARK(BM_PdList)->Arg(32767)->Arg(8);
BENCHMARK(BM_PdList_Baseline)->Arg(32767)->Arg(8);

// ---- The drawing benchmark's objects (draw_bench.sh) -------------------------

// [norva_feed N]: a bang sends a list of N pseudo-random values in 0..1, the
// same sequence in every run, so that a box and an array are fed alike.
struct t_norva_feed {
    t_object ob;
    std::vector<t_atom>* atoms;
    uint32_t seed;
};
t_class* feed_class = nullptr;

void* feed_new(t_floatarg n) {
    auto* x = reinterpret_cast<t_norva_feed*>(pd_new(feed_class));
    x->atoms = new std::vector<t_atom>(size_t(std::max(1, int(n))));
    x->seed = 12345;
    outlet_new(&x->ob, &s_list);
    return x;
}

void feed_free(t_norva_feed* x) { delete x->atoms; }

void feed_bang(t_norva_feed* x) {
    for (t_atom& a : *x->atoms) {
        x->seed = x->seed * 1664525u + 1013904223u;
        SETFLOAT(&a, t_float(x->seed >> 8) / t_float(1 << 24));
    }
    outlet_list(x->ob.ob_outlet, &s_list, int(x->atoms->size()), x->atoms->data());
}

// [norva_timing]: from its first bang, a clock every millisecond of Pd's
// time measures how far each firing came later in real time than in Pd's
// (the longest stall of Pd's scheduler); its second bang prints that, Pd's
// and the real time elapsed, and the process's CPU time (every thread).
struct t_norva_timing {
    t_object ob;
    t_clock* clock;
    double real0, logical0, last_real, last_logical, longest_stall;
    double cpu0;
    bool running;
};
t_class* timing_class = nullptr;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void timing_tick(t_norva_timing* x) {
    const double real = sys_getrealtime() * 1000.0, logical = clock_getlogicaltime();
    const double stall = (real - x->last_real) - clock_gettimesince(x->last_logical);
    x->longest_stall = std::max(x->longest_stall, stall);
    x->last_real = real;
    x->last_logical = logical;
    clock_delay(x->clock, 1.0);
}

void timing_bang(t_norva_timing* x) {
    if (!x->running) {
        x->running = true;
        x->real0 = x->last_real = sys_getrealtime() * 1000.0;
        x->logical0 = x->last_logical = clock_getlogicaltime();
        x->cpu0 = cpu_seconds();
        x->longest_stall = 0;
        clock_delay(x->clock, 1.0);
        return;
    }
    clock_unset(x->clock);
    x->running = false;
    const double real = sys_getrealtime() * 1000.0 - x->real0;
    const double logical = clock_gettimesince(x->logical0);
    const double cpu = cpu_seconds() - x->cpu0;
    post("norva_timing: pd_ms %.0f wall_ms %.0f cpu_percent %.1f longest_stall_ms %.2f", logical,
         real, 100.0 * cpu * 1000.0 / real, x->longest_stall);
}

void* timing_new() {
    auto* x = reinterpret_cast<t_norva_timing*>(pd_new(timing_class));
    x->clock = clock_new(x, reinterpret_cast<t_method>(timing_tick));
    x->running = false;
    return x;
}

void timing_free(t_norva_timing* x) { clock_free(x->clock); }

// [norva_latency]: a bang starts a sample, the number that follows ends it;
// "print" prints how many samples there were and their mean and longest
// real time (wake_bench.sh: an event from another thread to Pd's outlet).
struct t_norva_latency {
    t_object ob;
    double start, sum, longest;
    int samples;
    bool open;
};
t_class* latency_class = nullptr;

void* latency_new() {
    auto* x = reinterpret_cast<t_norva_latency*>(pd_new(latency_class));
    x->start = x->sum = x->longest = 0;
    x->samples = 0;
    x->open = false;
    return x;
}

void latency_bang(t_norva_latency* x) {
    x->start = sys_getrealtime() * 1000.0;
    x->open = true;
}

void latency_float(t_norva_latency* x, t_floatarg) {
    if (!x->open) return;
    const double ms = sys_getrealtime() * 1000.0 - x->start;
    x->open = false;
    x->samples++;
    x->sum += ms;
    x->longest = std::max(x->longest, ms);
}

void latency_print(t_norva_latency* x) {
    post("norva_latency: samples %d mean_ms %.3f longest_ms %.3f", x->samples,
         x->samples ? x->sum / x->samples : 0.0, x->longest);
}

struct t_norva_bench {
    t_object ob;
};
t_class* bench_class = nullptr;

void* bench_new() { return pd_new(bench_class); }

// Runs every benchmark with the arguments the launcher left, on Pd's thread.
void bench_bang(t_norva_bench*) {
    std::vector<std::string> args{"bench_pd_bridge"};
    if (const char* env = std::getenv("NORVA_PD_BENCH_ARGS")) {
        std::istringstream in(env);
        for (std::string a; std::getline(in, a);)
            if (!a.empty()) args.push_back(a);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    int argc = int(argv.size());
    benchmark::Initialize(&argc, argv.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void norva_bench_setup(void) {
    bench_class = class_new(gensym("norva_bench"), reinterpret_cast<t_newmethod>(bench_new),
                            nullptr, sizeof(t_norva_bench), CLASS_DEFAULT, A_NULL);
    class_addbang(bench_class, reinterpret_cast<t_method>(bench_bang));
    feed_class = class_new(gensym("norva_feed"), reinterpret_cast<t_newmethod>(feed_new),
                           reinterpret_cast<t_method>(feed_free), sizeof(t_norva_feed),
                           CLASS_DEFAULT, A_DEFFLOAT, A_NULL);
    class_addbang(feed_class, reinterpret_cast<t_method>(feed_bang));
    timing_class = class_new(gensym("norva_timing"), reinterpret_cast<t_newmethod>(timing_new),
                             reinterpret_cast<t_method>(timing_free), sizeof(t_norva_timing),
                             CLASS_DEFAULT, A_NULL);
    class_addbang(timing_class, reinterpret_cast<t_method>(timing_bang));
    latency_class = class_new(gensym("norva_latency"), reinterpret_cast<t_newmethod>(latency_new),
                              nullptr, sizeof(t_norva_latency), CLASS_DEFAULT, A_NULL);
    class_addbang(latency_class, reinterpret_cast<t_method>(latency_bang));
    class_addfloat(latency_class, reinterpret_cast<t_method>(latency_float));
    class_addmethod(latency_class, reinterpret_cast<t_method>(latency_print), gensym("print"),
                    A_NULL);
}
