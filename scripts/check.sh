#!/usr/bin/env bash
# Builds the suite with clang under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/, with the libFuzzer programs) and under ThreadSanitizer
# (build-tsan/), and runs every test under each. Non-zero exit status on a failed
# test or on any sanitizer report, also from the child processes tests start.
#
#   scripts/check.sh [--only asan|tsan] [--fuzz SECONDS] [-- CTEST_ARGS...]
#
# --fuzz SECONDS: afterwards, runs each libFuzzer program for SECONDS on a scratch
# copy of its seed corpus (build-asan/fuzz-work/); a finding is saved there and
# fails the run. CHECK_JOBS sets the build and test parallelism (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
supp="$root/tests/sanitizers"

usage() { sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
only=""
fuzz_seconds=0
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only=${2:?}; shift 2 ;;
    --fuzz) fuzz_seconds=${2:?}; shift 2 ;;
    --) shift; break ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
case "$only" in ""|asan|tsan) ;; *) usage >&2; exit 2 ;; esac

"$root/scripts/deps.sh" --sanitizers
jobs=${CHECK_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# build NAME FLAGS [CMAKE_ARGS...]: configures build-NAME once, then builds it.
build() {
  local dir="$root/build-$1" flags="-O1 -g -fno-omit-frame-pointer $2"
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      "${launcher[@]}" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" "$@"
  fi
  cmake --build "$dir" -j"$jobs"
}

# run_tests NAME SCALE [CTEST_ARGS...]: every report goes to build-NAME/sanitizer-logs/,
# so that reports from child processes count as well; any report fails the run.
# The tests stretch their safety waits by SCALE (the sanitizer's slowdown) and
# skip resident-memory bounds, which the sanitizer's own memory would break.
run_tests() {
  local dir="$root/build-$1" logs="$root/build-$1/sanitizer-logs" result=0
  export MIVO_TEST_SANITIZER=$1 MIVO_TEST_TIME_SCALE=$2
  shift 2
  rm -rf "$logs" && mkdir -p "$logs"
  export ASAN_OPTIONS="log_path=$logs/report:suppressions=$supp/asan.supp:halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="log_path=$logs/report:halt_on_error=1:print_stacktrace=1"
  export TSAN_OPTIONS="log_path=$logs/report:suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1"
  export QT_QPA_PLATFORM=offscreen
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || result=1
  if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitizer reports in $logs:" >&2
    for f in "$logs"/*; do
      echo "==> $f" >&2
      head -n 60 "$f" >&2
    done
    result=1
  fi
  return $result
}

# fuzz SECONDS: each libFuzzer program on a scratch copy of its corpus.
fuzz() {
  local dir="$root/build-asan" work="$root/build-asan/fuzz-work" result=0 name
  for corpus in "$root"/tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    rm -rf "${work:?}/$name" && mkdir -p "$work/$name/corpus"
    cp "$corpus"/* "$work/$name/corpus/"
    echo "fuzzing $name for $1 s"
    # Reports stay in fuzz.log here.
    (cd "$work/$name" && ASAN_OPTIONS="suppressions=$supp/asan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" QT_QPA_PLATFORM=offscreen \
      "$dir/bin/fuzz_$name" -max_total_time="$1" -timeout=120 -rss_limit_mb=4096 \
      -close_fd_mask=1 -print_final_stats=1 -dict="$root/tests/fuzz/protocol.dict" corpus >fuzz.log 2>&1) || {
      echo "fuzz_$name: finding, see $work/$name/fuzz.log" >&2
      result=1
    }
    grep -E '^stat::number_of_executed_units|^Done' "$work/$name/fuzz.log" || true
  done
  return $result
}

status=0
if [ -z "$only" ] || [ "$only" = asan ]; then
  build asan "-fsanitize=address,undefined -fno-sanitize-recover=all" -DMIVO_FUZZERS=ON
  run_tests asan 4 "$@" || status=1
  if [ "$fuzz_seconds" -gt 0 ]; then
    fuzz "$fuzz_seconds" || status=1
  fi
fi
if [ -z "$only" ] || [ "$only" = tsan ]; then
  build tsan "-fsanitize=thread"
  run_tests tsan 8 "$@" || status=1
fi
if [ $status -eq 0 ]; then
  echo "check: clean"
else
  echo "check: FAILED" >&2
fi
exit $status
