#!/usr/bin/env bash
# Checks that scripts/setup.sh and scripts/test.sh can share one build folder
# in either order: each sets every CMake option that the other sets, and a
# scratch folder configured as setup does, then as the tests do, has the
# benchmarks target that test.sh runs.
#
# Usage: scripts/check-build-options.sh [juce-dir]   (default: fetched into the build tree)
set -euo pipefail
source "$(dirname "$0")/common.sh"

juce_dir=${1:-$("$repo_root/scripts/fetch-juce.sh" "$build_dir")}

option_names() { printf '%s\n' "$@" | sed -E 's/^-D([^:=]+).*/\1/' | sort; }
if [[ "$(option_names "${setup_build_options[@]}")" != "$(option_names "${test_build_options[@]}")" ]]; then
    echo "check-build-options: setup and test set different options:" >&2
    diff <(option_names "${setup_build_options[@]}") <(option_names "${test_build_options[@]}") >&2 || true
    exit 1
fi
echo "setup and test set the same $(option_names "${setup_build_options[@]}" | wc -l) options"

scratch="$build_dir/options-check"
rm -rf "$scratch"
configure "$scratch" "${setup_build_options[@]}" -DTAVREL_JUCE_DIR="$juce_dir"
configure "$scratch" "${test_build_options[@]}" -DTAVREL_JUCE_DIR="$juce_dir"
# The list is read whole first: grep -q would stop reading at the first match,
# and ninja, cut off, would fail the pipeline at random.
targets=$(ninja -C "$scratch" -t targets all)
if ! grep -q '^TavrelBenchmarks:' <<<"$targets"; then
    echo "check-build-options: configured as setup does, then as test does, $scratch has no TavrelBenchmarks target" >&2
    exit 1
fi
rm -rf "$scratch"
echo "configured as setup does, then as test does: the benchmarks target is there"
