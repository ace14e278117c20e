#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plug-in, its host and
# the tests, checks that the build left the home folder alone, then runs ctest
# (under Xvfb, for the editor's real window).
set -euo pipefail
source "$(dirname "$0")/common.sh"

log "system packages"
"$repo_root/scripts/install-deps.sh"

log "page bench packages"
install_page_bench

log "JUCE"
juce_dir=$("$repo_root/scripts/fetch-juce.sh" "$build_dir")

log "build ($build_dir) with HOME pointed at an empty folder"
empty_home=$(mktemp -d)
HOME=$empty_home configure_and_build "$build_dir" "${test_build_options[@]}"
if [[ -n "$(ls -A "$empty_home")" ]]; then
    echo "test: the build wrote into the home folder:" >&2
    find "$empty_home" >&2
    exit 1
fi
rm -rf "$empty_home"
echo "the build left the home folder untouched"

log "setup's and test's options in one build folder"
"$repo_root/scripts/check-build-options.sh" "$juce_dir"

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
ctest_log="$build_dir/ctest-summary.log"
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" --timeout 600) \
    | tee "$ctest_log"

# One sanitizer tree for everything that must run clean under AddressSanitizer
# and UndefinedBehaviorSanitizer: the hostile-host fuzz test, the unit tests
# (the state-chunk fuzz among them) and the editor opened and closed in a real
# window. It builds only those programs (no bundle, host or benchmarks), at -O1,
# from the JUCE already unpacked above.
sanitizer_dir=${TAVREL_SANITIZER_BUILD_DIR:-$build_dir/sanitizers}
log "fuzz, unit and editor tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitizer_dir)"
sanitizers="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$repo_root" -B "$sanitizer_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DTAVREL_BUILD_HOST=OFF -DTAVREL_BUILD_BENCHMARKS=OFF -DTAVREL_JUCE_DIR="$juce_dir" \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$sanitizer_dir" --parallel "$jobs" --target TavrelFuzzTests TavrelUnitTests TavrelEditorTests
export UBSAN_OPTIONS=print_stacktrace=1
sanitizer_home=$(mktemp -d)
HOME=$sanitizer_home ASAN_OPTIONS=detect_leaks=1 "$sanitizer_dir/tests/fuzz/TavrelFuzzTests"
HOME=$sanitizer_home ASAN_OPTIONS=detect_leaks=1 "$sanitizer_dir/tests/unit/TavrelUnitTests" --gtest_brief=1
# Leak checking is on by default; the editor program turns it off in its WebKit
# helper only, which an ASAN_OPTIONS naming detect_leaks would override.
HOME=$sanitizer_home xvfb-run -a -s "-screen 0 1280x1024x24" "$sanitizer_dir/tests/editor/TavrelEditorTests" --gtest_brief=1
rm -rf "$sanitizer_home"
echo "fuzz, unit and editor tests ran clean under the sanitizers"

total=$(grep -oE 'tests failed out of [0-9]+' "$ctest_log" | tail -n 1 | grep -oE '[0-9]+$')
echo "ctest: ${total:-0} passed, 0 failed"
