# Shared by the fuzz scripts (tools/fuzz-*): sourced, not run. Each script
# names its target, links it against the instrumented libraries, seeds its
# corpus and runs it for a bounded time. A crash, a hang, a leak or a
# sanitizer report ends the run with a non-zero exit status; the input that
# caused it is left in the build folder.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz in the source tree) holds
# the corpora and what a failing run leaves.

# fuzz_prepare SCRIPT [SECONDS]: checks the time argument and builds the
# fuzz targets in the clang sanitizer build (build/sanitize, the test
# command's): only the parsers' own sources are compiled again with coverage
# instrumentation, the rest comes from that build's libraries.
fuzz_prepare() {
  local script="$1"
  seconds="${2:-60}"
  case "$seconds" in
    ''|*[!0-9]*) echo "usage: $script [SECONDS]" >&2; exit 2 ;;
  esac
  root="$(cd "$(dirname "$script")/.." && pwd)"
  out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
  build="$root/build/sanitize"
  . "$root/tools/build-common.sh"
  mkdir -p "$out" "$root/build"
  # Several fuzz scripts may run side by side (the test command runs them so):
  # one at a time configures and builds.
  (
    flock 9
    "$root/tools/install-deps" clang libclang-rt-14-dev lld
    configure_build "$root" sanitize "${sanitize_flags[@]}"
    # The build's own lines are shown only when it fails.
    if ! ninja -C "$build" fuzz_parser fuzz_flash_parts fuzz_description fuzz_frames fuzz_rpx_package \
        >"$root/build/fuzz-build.log" 2>&1; then
      cat "$root/build/fuzz-build.log" >&2
      exit 1
    fi
  ) 9>"$root/build/.sanitize-fuzz-lock"
}

# fuzz_link NAME: puts the built target NAME where fuzz_run finds it.
fuzz_link() {
  ln -sf "$build/$1" "$out/$1"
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
