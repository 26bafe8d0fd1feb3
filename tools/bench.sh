#!/usr/bin/env bash
# Builds optimised in build-bench, runs every benchmark, prints one table and
# writes the same figures as JSON to build-bench/bench-results.json.
# BENCH_QUICK=1 runs small counts (a smoke test of the suite, not figures).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build-bench}
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
quick=()
micro_time=0.3
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  quick=(--quick)
  micro_time=0.05
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVORANT_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target kal-flood bench_micro bench_ui kal-bench-e2e \
  >/dev/null || exit 1

bin=$build/bench
figures=$build/bench-figures.tsv
json=$build/bench-results.json
rm -f "$figures"
failed=()

# Every step is bounded, so a fault costs a missing row instead of a hang.
step() {
  local limit=$1 name=$2
  shift 2
  echo "== $name" >&2
  if ! timeout --kill-after=10 "$limit" "$@" >&2; then
    failed+=("$name")
  fi
}

step 120 "micro" "$bin/bench_micro" --benchmark_min_time="$micro_time" \
  --benchmark_out="$build/bench-micro.json" --figures="$figures"
step 240 "AddToLog" "$bin/bench_ui" --benchmark_out="$build/bench-ui.json" --figures="$figures"
step 60 "idle window" "$bin/kal-bench-e2e" idle "${quick[@]}" --figures "$figures"
step 120 "idle connections" "$bin/kal-bench-e2e" tcpidle "${quick[@]}" --figures "$figures"
step 300 "floods" "$bin/kal-bench-e2e" net "${quick[@]}" --figures "$figures"
step 200 "log lines" "$bin/kal-bench-e2e" loglines "${quick[@]}" --figures "$figures"
touch "$figures"

# One table and the same rows as JSON; targets from bench/targets.tsv.
awk -F '\t' -v json="$json" '
  function esc(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return s }
  FNR == NR { if ($0 !~ /^#/ && NF >= 3) { op[$1] = $2; lim[$1] = $3 } next }
  {
    key[++n] = $1; val[n] = $2; unit[n] = $3; label[n] = $4
  }
  END {
    printf "\n%-70s %14s  %-9s %-10s %s\n", "Figure", "Value", "Unit", "Target", "Met"
    line = sprintf("%120s", ""); gsub(/ /, "-", line); print line
    printf "{\n  \"results\": [\n" > json
    for (i = 1; i <= n; i++) {
      k = key[i]; t = ""; met = ""; jt = "null"; jm = "null"
      if (k in op) {
        v = val[i] + 0; l = lim[k] + 0
        ok = (op[k] == ">=" && v >= l) || (op[k] == "<=" && v <= l) ||
             (op[k] == "<" && v < l) || (op[k] == ">" && v > l)
        t = op[k] " " lim[k]; met = ok ? "yes" : "NO"
        jt = "\"" t "\""; jm = ok ? "true" : "false"
        seen[k] = 1
      }
      printf "%-70s %14.6g  %-9s %-10s %s\n", label[i], val[i], unit[i], t, met
      printf "    {\"key\": \"%s\", \"label\": \"%s\", \"value\": %s, \"unit\": \"%s\", \"target\": %s, \"met\": %s}%s\n",
        esc(k), esc(label[i]), val[i] + 0, esc(unit[i]), jt, jm, (i < n ? "," : "") > json
    }
    printf "  ]\n}\n" > json
    for (k in op) if (!(k in seen)) printf "%-70s %14s  %-9s %-10s %s\n", k, "missing", "", op[k] " " lim[k], "NO"
  }
' bench/targets.tsv "$figures"

echo
echo "JSON: $json"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed or timed out: ${failed[*]}"
  exit 1
fi
