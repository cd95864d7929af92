#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVOLIN_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVOLIN_TESTS=OFF -DTAVOLIN_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target tavolin
exec bash "$root/scripts/run.sh" "$build/tavolin"
