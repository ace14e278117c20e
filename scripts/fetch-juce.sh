#!/usr/bin/env bash
# Fetches JUCE's sources into the build tree.
#
# JUCE 8 is packaged by Debian 13 only, as sources (juce-modules-source and
# juce-modules-source-data). They are downloaded with apt through a source list
# made for this download alone, derived from this machine's own Debian source,
# and unpacked with dpkg -x: nothing is installed system-wide.
#
# The juceaide helper shipped with Debian 13's JUCE needs a newer glibc than
# Debian 12 has, so the build uses the juceaide of Debian 12's own
# juce-modules-source (JUCE 7), which serves binary data and the Linux web-view
# helper just as well. That one is downloaded the same way from the machine's
# own sources.
#
# JUCE 8 is unpacked twice: "root" is what the build uses, which
# scripts/mend-juce.sh mends, and "shipped" stays as Debian ships it, the text
# every mend starts from.
#
# Usage: scripts/fetch-juce.sh <build-dir>     (prints the JUCE folder it made)
set -euo pipefail

build_dir=${1:?usage: fetch-juce.sh <build-dir>}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
deps="$build_dir/_deps"
juce_dir="$deps/juce"
marker="$juce_dir/.fetched"
juce_version_wanted="8.0.6"

# A tree unpacked before "shipped" was kept is unpacked again.
if [[ -f "$marker" && -d "$juce_dir/shipped" ]]; then
    echo "JUCE already unpacked in $juce_dir" >&2
    echo "$juce_dir"
    exit 0
fi

apt_root="$deps/apt"
rm -rf "$apt_root" "$juce_dir"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/parts" "$apt_root/debs" "$juce_dir"

# The first plain Debian archive among this machine's sources (not the security one).
archive_uri=$(
    {
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }'
        grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | sed -E 's/\[[^]]*\]//' | awk '{ print $2 }'
    } | grep -E '/debian/?$' | grep -v security | head -n 1 || true
)
if [[ -z "$archive_uri" ]]; then
    echo "fetch-juce: no Debian archive found in this machine's apt sources" >&2
    exit 1
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
write_sources() { # suite
    cat > "$apt_root/sources.list" <<SRC
deb [signed-by=$keyring] $archive_uri $1 main
SRC
}

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_root/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/parts"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::Cache=$apt_root/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Get::List-Cleanup=0"
    -o "Acquire::Languages=none"
)

fetch_from() { # suite package...
    local suite=$1
    shift
    write_sources "$suite"
    echo "fetch-juce: downloading ${*} from $archive_uri ($suite)" >&2
    apt-get "${apt_opts[@]}" -qq update >&2
    (cd "$apt_root/debs" && apt-get "${apt_opts[@]}" -qq download "$@" >&2)
}

fetch_from trixie juce-modules-source juce-modules-source-data
for deb in "$apt_root"/debs/juce-modules-source*_8.*.deb; do
    dpkg -x "$deb" "$juce_dir/root"
    dpkg -x "$deb" "$juce_dir/shipped"
done
mkdir -p "$apt_root/debs8"
mv "$apt_root"/debs/*.deb "$apt_root/debs8/" 2>/dev/null || true
rm -rf "$apt_root/lists" && mkdir -p "$apt_root/lists/partial"
fetch_from bookworm juce-modules-source
dpkg -x "$(ls "$apt_root"/debs/juce-modules-source_7.*.deb | head -n 1)" "$juce_dir/juce7"

version=$(grep -m1 -oE 'JUCE_MAJOR_VERSION +[0-9]+' -r "$juce_dir/root/usr/share/juce/modules/juce_core/system/juce_StandardHeader.h" | awk '{print $2}' || true)
echo "fetch-juce: JUCE major version $version unpacked (expected $juce_version_wanted)" >&2
touch "$marker"
echo "$juce_dir"
