#!/usr/bin/env bash
# Compares the window's heap tunings on the log-bound flood (an unpaced UDP
# flood to the window, far more lines than its log keeps):
#   hugetlb  the second start with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (today's)
#   mallopt  M_MMAP_THRESHOLD and M_TRIM_THRESHOLD at 16 MiB, no second start
#   none     no tuning
# The runs take turns (hugetlb mallopt none hugetlb mallopt none ...), so that
# a change in the machine's load falls on every tuning alike. Each row gives
# the worst lateness of the UI thread's 10 ms timer, RSS at the end and at its
# peak, whether the heap asked for huge pages, and the load average before.
#
#   tools/heap-tuning.sh [RUNS [SECONDS]]    default: 5 runs of each, 30 s floods
#
# Builds kal-bench-e2e and kal-flood optimised in build-bench (BENCH_BUILD=DIR
# for another folder) and writes the rows to heap-tuning.tsv there as well.
# Run it on an idle machine: each flood takes both cores.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
runs=${1:-5}
seconds=${2:-30}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/heap-tuning.sh [RUNS [SECONDS]]  (whole numbers above 0)" >&2
  exit 2
fi
build=${BENCH_BUILD:-build-bench}
export QT_QPA_PLATFORM=offscreen
configs=(hugetlb mallopt none)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVORANT_BUILD_BENCH=ON >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target kal-flood kal-bench-e2e >/dev/null || exit 1
bench=$build/bench/kal-bench-e2e
table=$build/heap-tuning.tsv
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

# Whether the heap of a running process asks for huge pages ("hg" among the
# VmFlags of its [heap] mapping).
heap_asks() {
  awk '/ \[heap\]$/ { heap = 1 } heap && /^VmFlags:/ { print ($0 " " ~ / hg /) ? "yes" : "no"; exit }' \
    "/proc/$1/smaps" 2>/dev/null
}

# A figure of the last run, "-" where the run gave none.
figure() {
  awk -F '\t' -v key="$1" '$1 == key { v = $2 } END { print (v == "" ? "-" : v) }' "$figures"
}

started=$(date +%s)
: >"$build/heap-tuning.log"
printf 'config\trun\tworst lateness (ms)\tRSS end (MB)\tpeak RSS (MB)\theap hg\tload before\n' >"$table"
printf '%-8s %4s %20s %13s %14s %8s %12s\n' config run "worst lateness (ms)" "RSS end (MB)" \
  "peak RSS (MB)" "heap hg" "load before"
failed=0
for ((run = 1; run <= runs; run++)); do
  for config in "${configs[@]}"; do
    : >"$figures"
    load=$(cut -d' ' -f1 /proc/loadavg)
    KALVORANT_HEAP_TUNING=$config "$bench" logbound --seconds "$seconds" --figures "$figures" \
      2>>"$build/heap-tuning.log" &
    pid=$!
    # The second start keeps the process id; the flag is read once it has settled.
    sleep 3
    hg=$(heap_asks "$pid")
    # Bounded like tools/bench.sh bounds the log-bound step.
    deadline=$((SECONDS + seconds + 120))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      echo "$config run $run: timed out" >&2
    fi
    wait "$pid" || failed=1
    late=$(figure logbound_late)
    rss=$(figure logbound_rss_end)
    peak=$(figure logbound_rss_peak)
    [ "$late" = - ] && failed=1
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$config" "$run" "$late" "$rss" "$peak" "${hg:--}" \
      "$load" >>"$table"
    printf '%-8s %4s %20s %13s %14s %8s %12s\n' "$config" "$run" "$late" "$rss" "$peak" \
      "${hg:--}" "$load"
  done
done

# The median of sorted numbers, one a line; "-" for none.
median() {
  awk 'NF { v[++n] = $1 } END { if (!n) print "-"; else if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

# Per tuning: the median and the worst of the runs' worst lateness, the median RSS at the end.
echo
printf '%-8s %28s %27s %20s\n' config "median worst lateness (ms)" "worst of all runs (ms)" \
  "median RSS end (MB)"
for config in "${configs[@]}"; do
  late=$(awk -F '\t' -v c="$config" 'NR > 1 && $1 == c && $3 != "-" { print $3 }' "$table" | sort -g)
  rss=$(awk -F '\t' -v c="$config" 'NR > 1 && $1 == c && $4 != "-" { print $4 }' "$table" | sort -g)
  printf '%-8s %28s %27s %20s\n' "$config" "$(median <<<"$late")" \
    "$(tail -n1 <<<"$late" | sed 's/^$/-/')" "$(median <<<"$rss")"
done
echo
echo "Rows: $table; the benchmark's own messages: $build/heap-tuning.log"
echo "Took $(($(date +%s) - started)) s for $runs run(s) of each tuning at $seconds s."
exit "$failed"
