// The Pd library "norva_bench": Google Benchmark run inside Pd, where a list
// goes into a [tallybank] of the bridge and back out, beside Pd's own
// [array set] followed by [array get] of the same list (norva_bench.pd holds
// both). bench_pd_bridge starts Pd with it; the benchmark's arguments come in
// NORVA_PD_BENCH_ARGS, separated by newlines.
#include <benchmark/benchmark.h>
#include <m_pd.h>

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
}
