#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, build-fuzz/) and runs each for a fixed time
# on the seed corpus plus what earlier runs found. Any crash, sanitizer report, leak, input
# slower than the time-out or memory blow-up fails the run; the input is kept in
# build-fuzz/artifacts/ and the end of the fuzzer's log is printed.
#
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 35) each
#   scripts/fuzz.sh fuzz_prepare    one target
#   FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_exif_date
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(fuzz_sniff_inspect fuzz_exif_date fuzz_prepare fuzz_settings fuzz_drop_paths)
if [ $# -gt 0 ]; then TARGETS=("$@"); fi
SECONDS_PER_TARGET="${FUZZ_SECONDS:-35}"
# Absolute: a target may change its working folder.
BUILD_DIR="$PWD/build-fuzz"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
bash scripts/make-fuzz-corpus.sh "$BUILD_DIR/seeds"

# A failed huge allocation returns null as the system allocator's would, so the code's own
# handling of it is what gets tested; leaks count as failures.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

mkdir -p "$BUILD_DIR/artifacts" "$BUILD_DIR/logs"
failed=()
for target in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  log="$BUILD_DIR/logs/$target.log"
  mkdir -p "$corpus"
  started=$(date +%s)
  # -timeout: one input may take at most this long (a hang is a finding);
  # -rss_limit_mb: a decoder that tries to allocate without bound is one too.
  if "$BUILD_DIR/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/artifacts/$target-" "$corpus" "$BUILD_DIR/seeds/$target" \
    >"$log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz: $target passed: $runs inputs in $(($(date +%s) - started)) s, $cov, corpus $(ls "$corpus" | wc -l)"
  else
    echo "fuzz: $target FAILED (log $log)"
    grep -v '^#[0-9]' "$log" | tail -60
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}; inputs in $BUILD_DIR/artifacts/"
  exit 1
fi
