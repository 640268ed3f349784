# Shared by tools/run-tests and tools/bench-kwprobe: sourced, not run. The
# 64-bit configurations the test command builds, and its configure step.

# The optimised build a user makes.
release_flags=(-DCMAKE_BUILD_TYPE=Release)

# configure_user_build DIRECTORY: the build folder the user tools run from
# (run-ostrel, run-dakt, run-gallery, bench-utility), with the one build type
# every tool and the test command give it: a tool that asked for another
# would rebuild the whole tree for the next one, and a benchmark would time a
# binary other than the one a user runs.
configure_user_build() {
  cmake -S "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" -B "$1" -G Ninja "${release_flags[@]}" >/dev/null
}
# Every build joins the libraries' sources eight files of a folder to a
# unit, the adapter access library's and the simulated machine's 32
# (CMakeLists.txt, OSTREL_UNITY_BATCH); the two builds
# that compile and run the tests (the sanitizers' and the 32-bit one) also
# link with lld, for their link time.
test_build_flags=(-DOSTREL_UNITY_BATCH=8 -DOSTREL_LINKER=lld)
# The sanitizers' build is clang's: it compiles this code in about half the
# time GCC takes with the same checks, and its warnings are errors here too.
# The fuzz targets are defined here too (built only when asked for).
# Its debug information is line tables only: enough for a sanitizer's report
# to name file and line of every frame, at a fraction of full debug
# information's compile and link time.
sanitize_flags=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_FUZZERS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
                "${test_build_flags[@]}")

# configure_build ROOT NAME [CMAKE-ARGUMENTS...]: configures ROOT/build/NAME
# with warnings as errors. A configure that changes the compiler makes CMake
# drop every other -D given with it (the sanitizer build would quietly lose its
# sanitizers), so a folder last configured here with other arguments starts
# from a new cache.
configure_build() {
  local root="$1" name="$2"
  shift 2
  local dir="$root/build/$name" args="$*"
  if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/.configure-arguments" 2>/dev/null)" != "$args" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir"/CMakeFiles/[0-9]*
  fi
  # Without ccache the launcher is emptied, so a folder configured while it
  # was installed still builds after it is gone.
  local launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    use_compiler_cache "$root"
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DOSTREL_WERROR=ON "${launcher[@]}" "$@" >/dev/null
  printf '%s\n' "$args" >"$dir/.configure-arguments"
}

# use_compiler_cache ROOT: the compiler cache's settings for the builds below
# ROOT that this shell runs. The cache lives outside the clone (ccache's own
# folder), and paths below ROOT are hashed relative to it, so another clone on
# the same machine, or the next run, reuses what was compiled. The
# precompiled GoogleTest header is cached too (its defines and timestamps are
# not part of what it compiles to). On a miss the cache takes the included
# files from the compiler's own dependency file (every build here writes
# one) instead of running the preprocessor first: that run cost a quarter of
# a small file's compile time on an empty cache.
use_compiler_cache() {
  export CCACHE_BASEDIR="$1"
  export CCACHE_NOHASHDIR=1
  export CCACHE_DEPEND=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
}
