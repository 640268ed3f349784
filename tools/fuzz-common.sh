# Shared by the fuzz scripts (tools/fuzz-*): sourced, not run. Each script
# names its target, links it against the instrumented libraries, seeds its
# corpus and runs it for a bounded time. A crash, a hang, a leak or a
# sanitizer report ends the run with a non-zero exit status; the input that
# caused it is left in the build folder.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz in the source tree; every
# target shares its instrumented libraries).

# fuzz_prepare SCRIPT [SECONDS]: checks the time argument and builds the
# libraries with coverage instrumentation but without libFuzzer's main.
fuzz_prepare() {
  local script="$1"
  seconds="${2:-60}"
  case "$seconds" in
    ''|*[!0-9]*) echo "usage: $script [SECONDS]" >&2; exit 2 ;;
  esac
  root="$(cd "$(dirname "$script")/.." && pwd)"
  out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
  sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
  mkdir -p "$out"
  # Several fuzz scripts may run side by side (the test command runs them so):
  # the first to come builds the shared libraries, the others wait for it.
  (
    flock 9
    cmake -S "$root" -B "$out/libs" -G Ninja \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DOSTREL_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" >/dev/null
    ninja -C "$out/libs" tum vek_simulator vek >/dev/null
  ) 9>"$out/.libs-lock"
}

# fuzz_link NAME: tests/fuzz/NAME.cpp against the libraries, as $out/NAME.
fuzz_link() {
  local name="$1"
  # shellcheck disable=SC2086
  clang++ -std=c++20 -fsanitize=fuzzer $sanitize \
    -I"$root/console/include" -I"$root/adapter-access/include" -I"$root/simulator" \
    "$root/tests/fuzz/$name.cpp" \
    "$out/libs/libtum.a" "$out/libs/libvek_simulator.a" "$out/libs/libvek.a" -o "$out/$name"
}

# fuzz_seed CORPUS NAME TEXT: one seed file (TEXT with printf escapes).
fuzz_seed() { mkdir -p "$1"; printf "$3" > "$1/seed-$2"; }

# fuzz_run NAME CORPUS MAX_LEN [FLAGS...]: the bounded run.
fuzz_run() {
  local name="$1" corpus="$2" max_len="$3"
  shift 3
  cd "$out"
  exec "./$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 "$@" "$corpus"
}
