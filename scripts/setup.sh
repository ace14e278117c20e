#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs what the build needs, builds the
# plug-in, installs Tavrel.vst3 into ~/.vst3 and renders a short demo through it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

log "system packages"
"$repo_root/scripts/install-deps.sh"

log "page bench packages"
install_page_bench

log "JUCE"
"$repo_root/scripts/fetch-juce.sh" "$build_dir" >/dev/null

log "build ($build_dir)"
configure_and_build "$build_dir" "${setup_build_options[@]}"

log "install"
vst3_dir="$HOME/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Tavrel.vst3"
cmake --install "$build_dir" --prefix "$vst3_dir" >/dev/null
echo "Tavrel.vst3 installed in $vst3_dir/Tavrel.vst3"

log "demo"
host=$(find "$build_dir/tests/host" -type f -name TavrelHost -perm -u+x -print -quit)
demo="$build_dir/demo/tavrel-demo.wav"
demo_home=$(mktemp -d)
HOME=$demo_home "$host" render --bundle "$vst3_dir/Tavrel.vst3" "$demo"
rm -rf "$demo_home"
