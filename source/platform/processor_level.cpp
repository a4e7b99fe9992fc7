// The processor level, chosen once for the whole process, so that the host's
// drawing kernels and a module's own loops run at the same one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "norva_sys.h"

namespace {

long choose_level() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const long best = __builtin_cpu_supports("avx512f") ? NORVA_PROCESSOR_AVX512
                      : __builtin_cpu_supports("avx2")  ? NORVA_PROCESSOR_AVX2
                                                        : NORVA_PROCESSOR_BASELINE;
    const char* cap = std::getenv("NORVA_SIMD");
    const long asked = !cap                            ? NORVA_PROCESSOR_AVX512
                       : std::strcmp(cap, "sse2") == 0 ? NORVA_PROCESSOR_BASELINE
                       : std::strcmp(cap, "avx2") == 0 ? NORVA_PROCESSOR_AVX2
                                                       : NORVA_PROCESSOR_AVX512;
    return std::min(best, asked);
#else
    return NORVA_PROCESSOR_BASELINE;
#endif
}

}  // namespace

long sysinfo_processorlevel(void) {
    static const long level = choose_level();
    return level;
}
