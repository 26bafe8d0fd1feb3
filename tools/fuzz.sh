#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: tools/fuzz.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link" \
  -DKALVORANT_BUILD_UI=OFF -DBUILD_TESTING=OFF -DKALVORANT_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_line_reader fuzz_int_text fuzz_compose
status=0
for target in line_reader int_text compose; do
  work="$build/corpus-$target"
  mkdir -p "$work"
  log="$build/fuzz_$target.log"
  echo "== fuzz_$target for ${seconds}s"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=40000 -print_final_stats=1 \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$log" || true
  else
    tail -n 40 "$log"
    echo "fuzz_$target FAILED (crash input saved in the working folder)"
    status=1
  fi
done
exit $status
