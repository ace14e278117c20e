#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plug-in, its host and
# the tests, checks that the build left the home folder alone, then runs ctest
# (under Xvfb, for the editor's real window).
set -euo pipefail
source "$(dirname "$0")/common.sh"

log "system packages"
"$repo_root/scripts/install-deps.sh"

log "JUCE"
juce_dir=$("$repo_root/scripts/fetch-juce.sh" "$build_dir")

log "build ($build_dir) with HOME pointed at an empty folder"
empty_home=$(mktemp -d)
HOME=$empty_home configure_and_build "$build_dir"
if [[ -n "$(ls -A "$empty_home")" ]]; then
    echo "test: the build wrote into the home folder:" >&2
    find "$empty_home" >&2
    exit 1
fi
rm -rf "$empty_home"
echo "the build left the home folder untouched"

log "benchmarks (smoke run)"
"$build_dir/benchmarks/TavrelBenchmarks" --benchmark_min_time=0.01 >/dev/null
echo "benchmarks ran"

log "grain snapshot threads under ThreadSanitizer"
# A tree of its own: the snapshot code needs no JUCE, so this builds in seconds.
tsan_dir="$build_dir/tsan"
cmake -S "$repo_root/tests/concurrency" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan_dir" --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1" "$tsan_dir/TavrelConcurrencyTests"

log "hostile-host fuzz under AddressSanitizer and UndefinedBehaviorSanitizer"
# A lean tree: the plug-in's shared code and the fuzz test only, at -O1.
asan_dir="$build_dir/asan"
sanitizers="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$repo_root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTAVREL_BUILD_HOST=OFF -DTAVREL_BUILD_BENCHMARKS=OFF -DTAVREL_JUCE_DIR="$juce_dir" \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$asan_dir" --parallel "$jobs" --target TavrelFuzzTests
fuzz_home=$(mktemp -d)
HOME=$fuzz_home ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$asan_dir/tests/fuzz/TavrelFuzzTests"
rm -rf "$fuzz_home"

log "tests"
cd "$build_dir"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" --timeout 600
