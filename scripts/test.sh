#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plug-in, its host and
# the tests, checks that the build left the home folder alone, then runs ctest
# (under Xvfb, for the editor's real window).
set -euo pipefail
source "$(dirname "$0")/common.sh"

log "system packages"
"$repo_root/scripts/install-deps.sh"

log "JUCE"
"$repo_root/scripts/fetch-juce.sh" "$build_dir" >/dev/null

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

log "tests"
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" --timeout 600)

# The editor opened and closed in a real window under AddressSanitizer: a lean
# tree of its own that builds only the editor test program (no bundle, host,
# unit tests or benchmarks), from the JUCE already unpacked above.
asan_dir=${TAVREL_ASAN_BUILD_DIR:-$repo_root/build-asan}
log "editor under AddressSanitizer ($asan_dir)"
asan_flags="-fsanitize=address -fno-omit-frame-pointer -g1"
cmake -S "$repo_root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVREL_JUCE_DIR="$build_dir/_deps/juce" \
    -DTAVREL_BUILD_HOST=OFF -DTAVREL_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build "$asan_dir" --parallel "$jobs" --target TavrelEditorTests
# Leak checking is on by default; the program turns it off in its WebKit helper
# only, which an ASAN_OPTIONS naming detect_leaks would override.
mkdir -p "$asan_dir/test-home"
HOME="$asan_dir/test-home" xvfb-run -a -s "-screen 0 1280x1024x24" "$asan_dir/tests/editor/TavrelEditorTests"
echo "the editor ran clean under AddressSanitizer"
