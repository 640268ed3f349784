# Shared by tools/run-tests and tools/bench-kwprobe: sourced, not run. The
# 64-bit configurations the test command builds, and its configure step.

# The optimised build a user makes.
release_flags=(-DCMAKE_BUILD_TYPE=Release)
# The sanitizers' build is clang's: it compiles this code in about half the
# time GCC takes with the same checks, and its warnings are errors here too.
sanitize_flags=(-DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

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
  cmake -S "$root" -B "$dir" -G Ninja -DOSTREL_WERROR=ON "$@" >/dev/null
  printf '%s\n' "$args" >"$dir/.configure-arguments"
}
