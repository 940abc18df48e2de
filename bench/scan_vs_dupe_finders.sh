#!/usr/bin/env bash
# Builds a tree of 100,000 files (sizes from a few bytes to a few MiB, about a
# fifth of them copies) and times, on the same tree and with a warm cache:
#   a full scan with exact duplicates   next to  jdupes -r  and  rmlint
#   a metadata scan                      next to  find -printf '%s'
#   the whole pipeline (full mode, profile full, into a fresh database)
#                                        next to  jdupes -r  and  rmlint
# with peak memory (maximum resident set size from /usr/bin/time -v), then
# prints the ratios (below 1: we are faster).
# Usage: bench/scan_vs_dupe_finders.sh [build-dir] [file-count]
set -euo pipefail

build=${1:-build}
count=${2:-100000}
bench="$build/bench/scan_bench"
[[ -x $bench ]] || { echo "build $bench first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }
for tool in jdupes rmlint; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

python3 - "$tree" "$count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
originals = []
for i in range(count):
    d = os.path.join(root, f"d{i % 100:02d}", f"s{(i // 100) % 10}")
    os.makedirs(d, exist_ok=True)
    if originals and rng.random() < 0.2:
        data = rng.choice(originals)
    else:
        r = rng.random()
        size = rng.randint(1, 4096) if r < 0.8 else rng.randint(4097, 256 << 10) if r < 0.98 else rng.randint(1 << 20, 4 << 20)
        data = rng.randbytes(size)
        if len(originals) < 2000:
            originals.append(data)
    with open(os.path.join(d, f"f{i}.bin"), "wb") as f:
        f.write(data)
PY

seconds() {  # runs "$@" quietly, prints wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

peak_kib() {  # runs "$@" quietly, prints its peak resident memory in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

warm() { find "$tree" -type f -exec cat {} + >/dev/null; }
warm

full=$(ZORVIN_SCAN_ROOT=$tree seconds "$bench" --benchmark_filter=BM_FullScanWithExactDuplicates)
jd=$(seconds jdupes -r -q "$tree")
rm_=$(cd "$work" && seconds rmlint -o summary:"$work/rmlint-summary.txt" "$tree")
meta=$(ZORVIN_SCAN_ROOT=$tree seconds "$bench" --benchmark_filter=BM_MetadataScan)
fnd=$(seconds find "$tree" -printf '%s\n')
pipe=$(ZORVIN_SCAN_ROOT=$tree seconds "$bench" --benchmark_filter=BM_FullPipeline)
pipe_mem=$(ZORVIN_SCAN_ROOT=$tree peak_kib "$bench" --benchmark_filter=BM_FullPipeline)
jd_mem=$(peak_kib jdupes -r -q "$tree")
rm_mem=$(cd "$work" && peak_kib rmlint -o summary:"$work/rmlint-summary.txt" "$tree")

printf '%-36s %8.2f s\n' "full scan + exact duplicates" "$full" "jdupes -r" "$jd" "rmlint" "$rm_" \
  "metadata scan" "$meta" "find -printf '%s'" "$fnd"
printf '%-36s %8.2f s  %8d KiB peak\n' "whole pipeline (full, full)" "$pipe" "$pipe_mem" \
  "jdupes -r" "$jd" "$jd_mem" "rmlint" "$rm_" "$rm_mem"
printf 'ratio pipeline/jdupes %.2f time, %.2f memory\n' "$(echo "$pipe / $jd" | bc -l)" \
  "$(echo "$pipe_mem / $jd_mem" | bc -l)"
printf 'ratio pipeline/rmlint %.2f time, %.2f memory\n' "$(echo "$pipe / $rm_" | bc -l)" \
  "$(echo "$pipe_mem / $rm_mem" | bc -l)"
printf 'ratio full/jdupes   %.2f\n' "$(echo "$full / $jd" | bc -l)"
printf 'ratio full/rmlint   %.2f\n' "$(echo "$full / $rm_" | bc -l)"
printf 'ratio metadata/find %.2f\n' "$(echo "$meta / $fnd" | bc -l)"
