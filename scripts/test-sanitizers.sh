#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (preset asan-ubsan, build-asan/)
# and runs every test under them. Any sanitizer report fails its test; the only leaks let
# through are the ones named in scripts/lsan.supp (libraries outside this project).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Set before building too: test discovery runs the test programs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600
