#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
# Without a display (a bare server) it runs inside a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target pictorelle
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 2600x1800x24" "$BUILD_DIR/pictorelle" "$@"
fi
exec "$BUILD_DIR/pictorelle" "$@"
