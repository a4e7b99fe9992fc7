// bench_pd_bridge: starts Pd without a GUI on norva_bench.pd, with the bridge
// and the benchmark library, and hands its own arguments to the benchmark
// (so that scripts/bench.sh runs it like any other benchmark binary).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; i++) args += std::string(argv[i]) + "\n";
    setenv("NORVA_PD_BENCH_ARGS", args.c_str(), 1);
    std::vector<std::string> pd = {NORVA_PD_PROGRAM, "-nogui",
                                   "-batch",         "-stderr",
                                   "-noprefs",       "-path",
                                   NORVA_PD_DIR,     "-path",
                                   NORVA_BENCH_DIR,  "-lib",
                                   "norva",          "-lib",
                                   "norva_bench",    NORVA_BENCH_DIR "/norva_bench.pd"};
    std::vector<char*> cargv;
    for (std::string& a : pd) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    std::perror("bench_pd_bridge: cannot start Pd");
    return 1;
}
