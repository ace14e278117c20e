#!/usr/bin/env bash
# What the open editor costs. Our VST3 host (tavrel-host) loads the built
# bundle as a DAW does and shows its editor in a window on an X server of this
# script's own (Xvfb), with the host and everything it starts pinned to one
# core. It prints how long the editor takes to show its values (first and
# second opening), then the processor time of the host, of the web view's
# helper processes and of the X server over SECONDS with the editor idle, and
# over SECONDS with a 440 Hz tone running through the plug-in at real-time
# pace (48 kHz, 512-sample blocks) while the meters and the grain view move.
# Then the host is measured the same two ways with the editor closed: what it
# takes then (its own timers, the plug-in's processing of the tone) is not
# the editor's cost.
#
# Usage: benchmarks/editor-cost.sh [SECONDS]     (20 by default)
# Environment: TAVREL_BUILD_DIR (build/), TAVREL_BENCH_CORE (the last core).
# Needs a build with the host (scripts/setup.sh or scripts/test.sh); builds
# the bundle and the host again if they are out of date.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

seconds=${1:-20}
core=${TAVREL_BENCH_CORE:-$(($(nproc) - 1))}
host="$build_dir/tests/host/TavrelHost_artefacts/Release/TavrelHost"
bundle="$build_dir/Tavrel_artefacts/Release/VST3/Tavrel.vst3"

if [[ ! -f "$build_dir/build.ninja" ]]; then
    echo "editor-cost: no build in $build_dir; run scripts/setup.sh or scripts/test.sh first" >&2
    exit 1
fi
log "bundle and host ($build_dir)"
cmake --build "$build_dir" --parallel "$jobs" --target Tavrel_VST3 TavrelHost

# A home and a temporary folder of the run's own: the plug-in writes its
# factory presets into the home, the web view its data into the temporary
# folder (so the first opening meets cold caches, as on a fresh machine).
work=$(mktemp -d)
mkdir -p "$work/home" "$work/tmp"
xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The first free display number.
display=90
while [[ -e "/tmp/.X11-unix/X$display" || -e "/tmp/.X$display-lock" ]]; do
    display=$((display + 1))
done
log "X server :$display (Xvfb, 1280x1024x24)"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -e "/tmp/.X11-unix/X$display" ]] && break
    sleep 0.1
done
if [[ ! -e "/tmp/.X11-unix/X$display" ]]; then
    echo "editor-cost: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
echo "Xvfb runs as process $xvfb_pid"

log "the editor in tavrel-host, pinned to core $core, ${seconds} s idle and ${seconds} s with audio, with the editor and without it"
DISPLAY=":$display" HOME="$work/home" TMPDIR="$work/tmp" \
    taskset -c "$core" "$host" editor --bundle "$bundle" --measure "$seconds" --also-measure "$xvfb_pid"
echo "(percentages are of one core; the X server is not pinned and is shown for comparison)"
