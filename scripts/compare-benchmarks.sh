#!/usr/bin/env bash
# Measures the processor benchmarks of another revision and of this tree in the
# same run, on one core, alternating between the two, and prints each case's
# times real time (from CPU time, median of the rounds) and their ratio.
#
# Usage: scripts/compare-benchmarks.sh <git revision> [rounds] [benchmark filter]
#   TAVREL_BENCH_CORE picks the core (default 1). The other revision is built
#   from `git archive` in build-compare/<revision>; this tree's benchmark is
#   built in the usual build folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"

revision=${1:?usage: compare-benchmarks.sh <git revision> [rounds] [filter]}
rounds=${2:-3}
filter=${3:-'process(Default|Heavy)'}
core=${TAVREL_BENCH_CORE:-1}

juce_dir=$("$repo_root/scripts/fetch-juce.sh" "$build_dir")

commit=$(git -C "$repo_root" rev-parse --short "$revision")
other_dir="$repo_root/build-compare/$commit"
if [[ ! -x "$other_dir/build/benchmarks/TavrelBenchmarks" ]]; then
    log "benchmark of $commit ($other_dir)"
    rm -rf "$other_dir/src"
    mkdir -p "$other_dir/src"
    git -C "$repo_root" archive "$commit" | tar -x -C "$other_dir/src"
    cmake -S "$other_dir/src" -B "$other_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_JUCE_DIR="$juce_dir" \
        -DTAVREL_BUILD_TESTS=OFF -DTAVREL_BUILD_HOST=OFF >/dev/null
    cmake --build "$other_dir/build" --parallel "$jobs" --target TavrelBenchmarks
else
    echo "benchmark of $commit already built in $other_dir"
fi

log "benchmark of this tree ($build_dir)"
configure "$build_dir" "${test_build_options[@]}"
cmake --build "$build_dir" --parallel "$jobs" --target TavrelBenchmarks

log "$rounds rounds on core $core: $commit, then this tree"
results=$(mktemp)
for round in $(seq 1 "$rounds"); do
    for which in old new; do
        binary="$build_dir/benchmarks/TavrelBenchmarks"
        [[ $which == old ]] && binary="$other_dir/build/benchmarks/TavrelBenchmarks"
        taskset -c "$core" "$binary" --benchmark_filter="$filter" --benchmark_min_time=1 --benchmark_format=csv \
            2>/dev/null | grep '^"process' | sed "s/^/$which,/" >>"$results"
    done
    echo "round $round done"
done

# CPU time rather than wall-clock time: a shared machine preempts the benchmark.
python3 - "$results" "$commit" <<'PY'
import collections, csv, statistics, sys
rates = collections.defaultdict(lambda: collections.defaultdict(list))
for row in csv.reader(open(sys.argv[1])):
    which, name, cpu_us = row[0], row[1], float(row[4])
    block = int(name.split('/')[1])
    sample_rate = 96000.0 if '96k' in name else 48000.0
    rates[name][which].append(block / sample_rate / (cpu_us * 1e-6))
print(f"{'case':24} {sys.argv[2] + ' x rt':>12} {'this x rt':>12} {'ratio':>7}")
for name, by in rates.items():
    old, new = statistics.median(by['old']), statistics.median(by['new'])
    print(f"{name:24} {old:12.0f} {new:12.0f} {new / old:7.2f}")
PY
rm -f "$results"
