#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice from a clean build:
# once as shipped, once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVOLIN_BUILD_DIR:-$root/build-test}"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

run_suite() {
  local dir="$1"; shift
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  # The window tests need a display: run everything under a virtual one.
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
     ctest --output-on-failure -j"$jobs" --timeout 600)
}

run_suite "$build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DTAVOLIN_SANITIZE=ON -DTAVOLIN_BENCH=OFF
echo "All tests passed."
