# Shared settings of the setup, build and test scripts (sourced, not run).
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TAVREL_BUILD_DIR:-$repo_root/build}
jobs=${TAVREL_JOBS:-$(nproc)}

# ccache keeps its cache in the build tree unless told otherwise, so that a
# build writes nothing outside the build tree and the install target.
export CCACHE_DIR=${TAVREL_CCACHE_DIR:-$build_dir/.ccache}
export CCACHE_BASEDIR=$repo_root
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# setup.sh and test.sh build in the same folder, and CMake keeps an option in
# its cache until it is set again: each script sets every option that either
# one sets, so that they work in any order (scripts/check-build-options.sh).
setup_build_options=(-DTAVREL_BUILD_TESTS=ON -DTAVREL_BUILD_HOST=ON -DTAVREL_BUILD_BENCHMARKS=OFF)
test_build_options=(-DTAVREL_BUILD_TESTS=ON -DTAVREL_BUILD_HOST=ON -DTAVREL_BUILD_BENCHMARKS=ON)

log() { printf '\n== %s\n' "$*"; }

# Configures a tree with the given extra CMake options.
configure() { # dir [cmake options...]
    local dir=$1
    shift
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# Configures and builds a tree with the given extra CMake options.
configure_and_build() { # dir [cmake options...]
    configure "$@"
    cmake --build "$1" --parallel "$jobs"
}

# Installs the page bench's node packages (tests/page/node_modules) from its
# lock file, unless they are already installed from this very lock. npm runs
# with a throwaway home so that its cache stays out of the user's, and with
# install scripts off: nothing may download a browser of its own.
install_page_bench() {
    local bench="$repo_root/tests/page"
    if [[ -f "$bench/node_modules/.package-lock.json" && ! "$bench/package-lock.json" -nt "$bench/node_modules/.package-lock.json" ]]; then
        echo "page bench packages already installed in $bench/node_modules"
        return 0
    fi
    local npm_home
    npm_home=$(mktemp -d)
    (cd "$bench" && HOME=$npm_home npm ci --ignore-scripts --no-audit --no-fund --no-update-notifier --loglevel=error)
    rm -rf "$npm_home"
    echo "page bench packages installed in $bench/node_modules"
}
