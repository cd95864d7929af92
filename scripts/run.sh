#!/usr/bin/env bash
# Starts the built program (builds nothing). Usage: run.sh [path/to/tavolin] [arguments...]
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it runs under a virtual one
# through xvfb-run; otherwise directly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

binary="$root/build/tavolin"
if [ $# -gt 0 ] && [ -f "$1" ] && [ -x "$1" ]; then
  binary="$1"
  shift
fi
if [ ! -x "$binary" ]; then
  echo "Programa não encontrado: $binary (compile antes, por exemplo com scripts/start.sh)" >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "Sem tela (DISPLAY e WAYLAND_DISPLAY vazios) e sem xvfb-run: instale o pacote xvfb" \
         "(scripts/setup.sh) ou rode em uma sessão gráfica." >&2
    exit 1
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$binary" "$@"
fi
exec "$binary" "$@"
