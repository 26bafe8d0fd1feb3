#!/usr/bin/env bash
# Builds optimised in build-bench, runs every benchmark, prints one table and
# writes the same figures as JSON to build-bench/bench-results.json.
# BENCH_QUICK=1 runs small counts (a smoke test of the suite, not figures).
# BENCH_LONG=1 makes the log-bound flood last ten minutes instead of two.
# Targets are ratios to figures of the same run wherever a rate is concerned:
# machines differ by a factor of three, the share of what the machine manages
# at all does not.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build-bench}
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
quick=()
micro_time=0.3
bound_seconds=120
if [ "${BENCH_LONG:-0}" = 1 ]; then
  bound_seconds=600
fi
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  quick=(--quick)
  micro_time=0.05
  bound_seconds=5
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVORANT_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target kal-flood kal-line-logger bench_micro bench_ui kal-bench-e2e \
  Kalvorant-nettest >/dev/null || exit 1

bin=$build/bench
figures=$build/bench-figures.tsv
json=$build/bench-results.json
rm -f "$figures"
failed=()

# Other compilers running at the same time take cores from the figures; each
# step notes the load average before it (after it would count the program's
# own threads, a thousand in the TCP floods) and the compilers seen at its start
# and end, and the table ends with them.
load=()
compilers() {
  local c
  c=$(pgrep -c -x 'cc1plus|cc1|ld|ld.gold|ld.bfd' 2>/dev/null)
  echo "${c:-0}"
}

# Every step is bounded, so a fault costs a missing row instead of a hang.
step() {
  local limit=$1 name=$2
  shift 2
  echo "== $name" >&2
  local before seen after
  before=$(cut -d' ' -f1 /proc/loadavg)
  seen=$(compilers)
  if ! timeout --kill-after=10 "$limit" "$@" >&2; then
    failed+=("$name")
  fi
  after=$(compilers)
  seen=$((seen > after ? seen : after))
  load+=("$(printf '%-18s load %5s before, compilers running: %s' "$name" "$before" "$seen")")
}

step 120 "micro" "$bin/bench_micro" --benchmark_min_time="$micro_time" \
  --benchmark_out="$build/bench-micro.json" --figures="$figures"
step 240 "AddToLog" "$bin/bench_ui" --benchmark_out="$build/bench-ui.json" --figures="$figures"
step 60 "idle window" "$bin/kal-bench-e2e" idle "${quick[@]}" --figures "$figures"
step 120 "idle connections" "$bin/kal-bench-e2e" tcpidle "${quick[@]}" --figures "$figures"
step 420 "floods" "$bin/kal-bench-e2e" net "${quick[@]}" \
  --program "$build/app/Kalvorant-nettest" --scratch "$build" --figures "$figures"
step 200 "log lines" "$bin/kal-bench-e2e" loglines "${quick[@]}" --figures "$figures"
step 300 "command line" "$bin/kal-bench-e2e" cli "${quick[@]}" \
  --program "$build/app/Kalvorant-nettest" --scratch "$build" --figures "$figures"
step 300 "burst" "$bin/kal-bench-e2e" burst "${quick[@]}" \
  --program "$build/app/Kalvorant-nettest" --scratch "$build" --figures "$figures"
step 120 "replies" "$bin/kal-bench-e2e" replies "${quick[@]}" \
  --program "$build/app/Kalvorant-nettest" --figures "$figures"
step 120 "conversation" "$bin/kal-bench-e2e" conversation "${quick[@]}" \
  --program "$build/app/Kalvorant-nettest" --figures "$figures"
step $((bound_seconds + 120)) "log bound" "$bin/kal-bench-e2e" logbound "${quick[@]}" \
  --seconds "$bound_seconds" --figures "$figures"
touch "$figures"

# One table and the same rows as JSON; targets from bench/targets.tsv. A
# target reads "ratio X >= T yes" (or "X <= T no" where the figure is not a
# ratio; "=" where a count has to come out exact), in the table and as "check"
# in the JSON.
awk -F '\t' -v json="$json" '
  function esc(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); return s }
  FNR == NR { if ($0 !~ /^#/ && NF >= 3) { op[$1] = $2; lim[$1] = $3 } next }
  {
    key[++n] = $1; val[n] = $2; unit[n] = $3; label[n] = $4
  }
  END {
    printf "\n%-78s %12s  %-8s %s\n", "Figure", "Value", "Unit", "Target"
    line = sprintf("%130s", ""); gsub(/ /, "-", line); print line
    printf "{\n  \"results\": [\n" > json
    for (i = 1; i <= n; i++) {
      k = key[i]; t = ""; jt = "null"; jm = "null"; jc = "null"
      if (k in op) {
        v = val[i] + 0; l = lim[k] + 0
        ok = (op[k] == ">=" && v >= l) || (op[k] == "<=" && v <= l) || (op[k] == "=" && v == l) ||
             (op[k] == "<" && v < l) || (op[k] == ">" && v > l)
        t = sprintf("%s%.3g %s %s %s", (unit[i] == "ratio" || unit[i] == "x") ? "ratio " : "", v, op[k], lim[k],
                    ok ? "yes" : "no")
        jt = "\"" op[k] " " lim[k] "\""; jm = ok ? "true" : "false"; jc = "\"" t "\""
        seen[k] = 1
      }
      printf "%-78s %12.6g  %-8s %s\n", label[i], val[i], unit[i], t
      printf "    {\"key\": \"%s\", \"label\": \"%s\", \"value\": %s, \"unit\": \"%s\", \"target\": %s, \"met\": %s, \"check\": %s}%s\n",
        esc(k), esc(label[i]), val[i] + 0, esc(unit[i]), jt, jm, jc, (i < n ? "," : "") > json
    }
    printf "  ]\n}\n" > json
    for (k in op) if (!(k in seen)) printf "%-78s %12s  %-8s %s\n", k, "missing", "", op[k] " " lim[k] " no"
  }
' bench/targets.tsv "$figures"

echo
echo "Machine load per step (1-minute load average before it; most compilers seen at its start or end):"
printf '  %s\n' "${load[@]}"
echo
echo "JSON: $json"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed or timed out: ${failed[*]}"
  exit 1
fi
