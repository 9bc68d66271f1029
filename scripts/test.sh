#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests on
# the fake desktop and the end-to-end tests of the real binary on private
# Xvfb servers.
#
#   scripts/test.sh                 the whole suite on an ordinary build
#   scripts/test.sh --all           that, then the sanitizer, fuzz and Debian 13
#                                   stages (what CI runs)
#   scripts/test.sh STAGE...        only the stages named
#
# Stages:
#   plain      the whole suite, build/
#   sanitize   the whole suite under AddressSanitizer and UndefinedBehavior-
#              Sanitizer, build-sanitize/ (the end-to-end tests then run the
#              sanitized binary)
#   tsan       the whole suite under ThreadSanitizer, build-tsan/ (the
#              watcher and the main thread of the real binary)
#   threadsafety  the tool built with clang and -Wthread-safety -Werror: the
#              state the reader thread shares is touched only under its
#              lock, build-threadsafety/ (builds only)
#   nox11      a build with no provider at all (every provider's option
#              OFF) where pkg-config finds nothing, so no part
#              of it can need XCB: it builds, no file of it includes an XCB
#              header, and its tests pass (the recorder reports no monitor,
#              the listing is empty), build-nox11/
#   fuzz       each libFuzzer target from its corpus in fuzz/corpus/<target>/
#              for TRELK_FUZZ_SECONDS (60) seconds, all at once, build-fuzz/
#   debian13   the plain stage inside a Debian 13 (trixie) root that
#              scripts/debian-root.sh builds once and caches, build-debian13/
#              (needs root or sudo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

stages=()
for arg in "$@"; do
  case $arg in
    --all) stages+=(plain sanitize tsan threadsafety nox11 fuzz debian13) ;;
    plain | sanitize | tsan | threadsafety | nox11 | fuzz | debian13) stages+=("$arg") ;;
    *) echo "usage: scripts/test.sh [--all | plain | sanitize | tsan | threadsafety | nox11 | fuzz | debian13 ...]" >&2; exit 2 ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=(plain)

banner() { printf '\n==== %s ====\n' "$*"; }

# Builds into $1 with the further cmake arguments and runs ctest there with
# the ctest arguments after "--".
build_and_test() {
  local dir=$1; shift
  local cmake_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  shift || true
  "$top/scripts/build.sh" "$dir" "${cmake_args[@]}"
  # The whole suite runs, so the schema check must find both kinds of line.
  (cd "$dir" && TRELK_WHOLE_SUITE=1 ctest --output-on-failure -j"$jobs" --timeout 600 "$@")
}

banner "dependencies"
"$top/scripts/deps.sh"

for stage in "${stages[@]}"; do
  start=$SECONDS
  case $stage in
    plain)
      # Inside another release's root the build has a folder of its own.
      dir=${TRELK_PLAIN_BUILD:-build}
      banner "stage plain: every test, ordinary build ($dir/)"
      build_and_test "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      ;;
    sanitize)
      banner "stage sanitize: every test under ASan + UBSan (build-sanitize/)"
      # The first report ends the process that made it with a status of its
      # own (86, never one of the tool's), so a sanitized tool fails its test.
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 \
        build_and_test "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
      ;;
    tsan)
      banner "stage tsan: every test under TSan (build-tsan/)"
      # The tool ends with _exit, which skips ThreadSanitizer's exit status;
      # halting at the first report makes a race fail the test at once.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        build_and_test "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DTRELK_TSAN=ON
      ;;
    threadsafety)
      banner "stage threadsafety: clang -Wthread-safety -Werror (build-threadsafety/)"
      dir=$top/build-threadsafety
      cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" -DTRELK_TESTS=OFF >/dev/null
      cmake --build "$dir" -j"$jobs" --target trelk-mouse
      ;;
    nox11)
      banner "stage nox11: no provider, no XCB (build-nox11/)"
      dir=$top/build-nox11
      # Every provider's option, from the block of CMakeLists.txt that holds them.
      mapfile -t off < <(sed -n '/^# The providers/,/^$/s/^option(\(TRELK_[A-Z0-9_]*\) .*/-D\1=OFF/p' \
        "$top/CMakeLists.txt")
      echo "without: ${off[*]}"
      PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH= \
        build_and_test "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${off[@]}"
      # The compiler's dependency files name every header each file read.
      if grep -rl '/xcb/' --include='*.o.d' "$dir"; then
        echo "the files above read an XCB header"; exit 1
      fi
      ;;
    fuzz)
      seconds=${TRELK_FUZZ_SECONDS:-60}
      banner "stage fuzz: each target for $seconds s (build-fuzz/)"
      dir=$top/build-fuzz
      targets=()
      for corpus in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
      cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTRELK_FUZZ=ON -DTRELK_TESTS=OFF >/dev/null
      cmake --build "$dir" -j"$jobs" --target "${targets[@]/%/_fuzz}"
      # New inputs go to a scratch copy; the corpus in the repository is only
      # read. A crash leaves its input in build-fuzz/crashes/.
      mkdir -p "$dir/crashes"
      pids=()
      for t in "${targets[@]}"; do
        mkdir -p "$dir/corpus/$t"
        "$dir/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" \
          "$dir/corpus/$t" "$top/fuzz/corpus/$t" >"$dir/$t.log" 2>&1 &
        pids+=($!)
      done
      failed=0
      for i in "${!targets[@]}"; do
        t=${targets[$i]}
        if wait "${pids[$i]}"; then
          echo "$t: $(grep -m1 'stat::number_of_executed_units' "$dir/$t.log" | awk '{print $2}') runs, no failure"
        else
          echo "$t: FAILED, its log:"; cat "$dir/$t.log"; failed=1
        fi
      done
      [ $failed -eq 0 ] || exit 1
      ;;
    debian13)
      banner "stage debian13: the plain stage in a Debian 13 root (build-debian13/)"
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      # The root holds the packages scripts/deps.sh names for trixie; a
      # changed list builds it again.
      # shellcheck disable=SC2046
      $sudo env ${CI:+CI="$CI"} "$top/scripts/debian-root.sh" trixie $("$top/scripts/deps.sh" --list trixie) -- \
        env TRELK_PLAIN_BUILD=build-debian13 scripts/test.sh plain
      ;;
  esac
  banner "stage $stage passed in $(( SECONDS - start )) s"
done
