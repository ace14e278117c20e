#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the plug-in, its host and
# the tests, checks that the build left the home folder alone, then runs ctest
# (under Xvfb, for the editor's real window) and the sanitizer builds.
#
# Ends with one line that says what ran and what failed, also when a stage
# fails part-way (a failed build stops the run; failed tests do not stop the
# sanitizer stage, so one run shows every failure).
set -euo pipefail
source "$(dirname "$0")/common.sh"

started_at=$SECONDS
all_stages=("system packages" "page bench packages" "JUCE" "build" "build options" "benchmarks smoke run"
    "ThreadSanitizer" "ctest" "sanitizers")
stages_passed=()
stages_failed=()
current_stage=""
ctest_counts=""
ctest_failures=""

# Starts a stage; the one before it, still running, has passed.
stage() {
    finish_stage passed
    current_stage=$1
    log "$1"
}

finish_stage() { # passed|failed
    [[ -n "$current_stage" ]] || return 0
    if [[ $1 == passed ]]; then stages_passed+=("$current_stage"); else stages_failed+=("$current_stage"); fi
    echo "($current_stage: $1 at $((SECONDS - started_at)) s)"
    current_stage=""
}

joined() { # items...
    if (($# == 0)); then echo "nothing"; return; fi
    local result=$1
    shift
    for item in "$@"; do result+=", $item"; done
    echo "$result"
}

summary() {
    local status=$?
    if [[ -n "$current_stage" ]]; then
        if ((status == 0)); then finish_stage passed; else finish_stage failed; fi
    fi
    local verdict="passed"
    ((${#stages_failed[@]} == 0 && status == 0)) || verdict="FAILED"
    local line="test.sh $verdict in $((SECONDS - started_at)) s: passed $(joined "${stages_passed[@]}")"
    ((${#stages_failed[@]} == 0)) || line+="; failed $(joined "${stages_failed[@]}")"
    local not_run=() name
    for name in "${all_stages[@]}"; do
        [[ " ${stages_passed[*]} ${stages_failed[*]} " == *" $name "* ]] || not_run+=("$name")
    done
    ((${#not_run[@]} == 0)) || line+="; not run $(joined "${not_run[@]}")"
    [[ -z "$ctest_counts" ]] || line+="; ctest $ctest_counts"
    [[ -z "$ctest_failures" ]] || line+=" (failed: $ctest_failures)"
    echo
    echo "$line"
    if [[ $verdict == FAILED ]] && ((status == 0)); then exit 1; fi
}
trap summary EXIT

stage "system packages"
"$repo_root/scripts/install-deps.sh"

stage "page bench packages"
install_page_bench

stage "JUCE"
juce_dir=$("$repo_root/scripts/fetch-juce.sh" "$build_dir")

stage "build"
echo "building in $build_dir with HOME pointed at an empty folder"
empty_home=$(mktemp -d)
HOME=$empty_home configure_and_build "$build_dir" "${test_build_options[@]}"
if [[ -n "$(ls -A "$empty_home")" ]]; then
    echo "test: the build wrote into the home folder:" >&2
    find "$empty_home" >&2
    exit 1
fi
rm -rf "$empty_home"
echo "the build left the home folder untouched"

stage "build options"
"$repo_root/scripts/check-build-options.sh" "$juce_dir"

stage "benchmarks smoke run"
"$build_dir/benchmarks/TavrelBenchmarks" --benchmark_min_time=0.01 >/dev/null
echo "benchmarks ran"

stage "ThreadSanitizer"
echo "the grain snapshot under two threads"
# A tree of its own: the snapshot code needs no JUCE, so this builds in seconds.
tsan_dir="$build_dir/tsan"
cmake -S "$repo_root/tests/concurrency" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan_dir" --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1" "$tsan_dir/TavrelConcurrencyTests"

stage "ctest"
# ctest weighs each test by its PROCESSORS property: those that start a browser
# or a web view count as two, so no more of them run at once than the cores carry.
ctest_log="$build_dir/ctest-summary.log"
ctest_status=0
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$jobs" --timeout 900) \
    | tee "$ctest_log" || ctest_status=$?
ctest_counts=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -n 1 \
    | sed -E 's/.*passed, ([0-9]+) tests failed out of ([0-9]+)/\2 run, \1 failed/' || true)
ctest_counts=${ctest_counts:-"did not finish"}
failed_list="$build_dir/Testing/Temporary/LastTestsFailed.log"
if ((ctest_status != 0)) && [[ -f "$failed_list" ]]; then
    ctest_failures=$(cut -d: -f2- "$failed_list" | paste -sd ' ' -)
fi
if ((ctest_status != 0)); then finish_stage failed; fi

# One sanitizer tree for everything that must run clean under AddressSanitizer
# and UndefinedBehaviorSanitizer: the hostile-host fuzz test, the unit tests
# (the state-chunk fuzz among them) and the editor opened and closed in a real
# window. It builds only those programs (no bundle, host or benchmarks), at -O1,
# from the JUCE already unpacked above.
sanitizer_dir=${TAVREL_SANITIZER_BUILD_DIR:-$build_dir/sanitizers}
stage "sanitizers"
echo "fuzz, unit and editor tests under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitizer_dir)"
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
finish_stage passed
