#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test from clean builds: once as shipped
# (Release, warnings as errors), again at instants and in zones that hit the clock's edges,
# and once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVOLIN_BUILD_DIR:-$root/build-test}"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

build_suite() {
  local dir="$1"; shift
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
}

# Runs the built tests of $1 under a virtual display (the window tests need one); the words
# after it are put before ctest (an environment, faketime).
run_tests() {
  local dir="$1"; shift
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
     "$@" ctest --output-on-failure -j"$jobs" --timeout 600)
}

release="$build/release"
build_suite "$release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
run_tests "$release"

# The clock starts at each instant and runs on; time-outs keep the real monotonic clock.
export FAKETIME_DONT_FAKE_MONOTONIC=1
for instant in "2027-01-04 02:59:50" "2027-01-04 12:00:00" "2026-12-31 23:59:55" \
               "2028-02-29 23:59:50"; do
  echo "== tests at $instant UTC"
  run_tests "$release" env TZ=UTC faketime "$instant"
done
for zone in Pacific/Kiritimati Etc/GMT+12; do
  echo "== tests in $zone"
  run_tests "$release" env TZ="$zone"
done
unset FAKETIME_DONT_FAKE_MONOTONIC

sanitize="$build/sanitize"
build_suite "$sanitize" -DCMAKE_BUILD_TYPE=Debug -DTAVOLIN_SANITIZE=ON -DTAVOLIN_BENCH=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests "$sanitize"
echo "All tests passed."
