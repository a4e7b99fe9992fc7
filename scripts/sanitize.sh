#!/usr/bin/env bash
# Builds and runs the project under a sanitizer, one mode per call:
#   asan [BUILD_DIR]          AddressSanitizer + UndefinedBehaviorSanitizer: every
#                             test, then the validator at its highest level
#   tsan [BUILD_DIR]          ThreadSanitizer: the concurrency stress test, every
#                             other test and the validator's three-thread check
#   fuzz [SECONDS] [BUILD_DIR] the libFuzzer target over the script path, for
#                             SECONDS (default 60), from fuzz/corpus
# Each mode uses the CMake preset of its name; BUILD_DIR overrides the preset's
# folder. Installs clang and its sanitizer runtimes when they are missing.
# NORVA_WERROR=ON in the environment (as CI sets it) makes every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

mode=${1:-}
packages=(clang libclang-rt-14-dev cmake ninja-build pkg-config libcairo2-dev libpng-dev libgtest-dev
          libboost-dev nlohmann-json3-dev)

install_missing() { install_packages --log sanitize "${packages[@]}"; }

configure() {  # preset, build dir
    local args=(--preset "$1")
    [[ -n $2 ]] && args+=(-B "$2")
    [[ -n ${NORVA_WERROR:-} ]] && args+=("-DNORVA_WERROR=$NORVA_WERROR")
    cmake "${args[@]}" >/dev/null
}

# A failure in any sanitizer ends the run with a report; LSan checks every
# process at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

case $mode in
asan)
    dir=${2:-build-asan}
    install_missing
    configure asan "$dir"
    cmake --build "$dir" -j "$(nproc)"
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -j "$(nproc)"
    "$dir/bin/norva-validate" tallybank --level 3 --seed 1
    ;;
tsan)
    dir=${2:-build-tsan}
    install_missing
    configure tsan "$dir"
    cmake --build "$dir" -j "$(nproc)"
    # The stress test first, on its own, then every other test: several
    # suites race threads against one box too.
    "$dir/bin/test_stress"
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -j "$(nproc)" -E "^StressTest\."
    "$dir/bin/norva-validate" tallybank --level 3 --seed 1 --check threads
    ;;
fuzz)
    seconds=${2:-60}
    dir=${3:-build-fuzz}
    install_missing
    configure fuzz "$dir"
    cmake --build "$dir" -j "$(nproc)" --target fuzz_script tallybank
    # The corpus grows in a scratch folder; the committed seeds stay as they are.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/corpus"
    status=0
    "$dir/bin/fuzz_script" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=4096 \
        -timeout=30 -dict=fuzz/script.dict -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" fuzz/corpus >"$work/log" 2>&1 || status=$?
    grep -E "INITED|DONE|^stat::" "$work/log" || true
    if ((status != 0)); then
        tail -n 60 "$work/log"
        mkdir -p "$dir/findings"
        cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$dir/findings/" 2>/dev/null || true
        echo "fuzz: libFuzzer stopped with status $status; its input is in $dir/findings" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: scripts/sanitize.sh asan [BUILD_DIR] | tsan [BUILD_DIR] | fuzz [SECONDS] [BUILD_DIR]" >&2
    exit 2
    ;;
esac
