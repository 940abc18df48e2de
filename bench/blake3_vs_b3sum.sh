#!/usr/bin/env bash
# Compares our BLAKE3 with the b3sum tool on one core: hashes a
# 256 MiB file with `b3sum --num-threads 1` (best of three, file in the page
# cache) and runs bench/blake3_bench, then prints both throughputs in MB/s.
# Usage: bench/blake3_vs_b3sum.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
bench_bin="$build_dir/bench/blake3_bench"
[[ -x $bench_bin ]] || { echo "blake3_vs_b3sum: build first ($bench_bin missing)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "blake3_vs_b3sum: b3sum is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
file="$work/input.bin"
size=$((256 * 1024 * 1024))
head -c "$size" /dev/urandom >"$file"
cat -- "$file" >/dev/null

best_ns=
for _ in 1 2 3; do
  start=$(date +%s%N)
  b3sum --num-threads 1 --no-names -- "$file" >/dev/null
  elapsed=$(($(date +%s%N) - start))
  if [[ -z $best_ns || $elapsed -lt $best_ns ]]; then best_ns=$elapsed; fi
done
b3sum_mbps=$(awk -v b="$size" -v ns="$best_ns" 'BEGIN { printf "%.0f", b / (ns / 1e9) / 1e6 }')

"$bench_bin" --benchmark_format=json --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json >/dev/null
ours() {
  awk -v name="\"$1\"," '
    $1 == "\"name\":" && $2 == name { found = 1 }
    found && $1 == "\"bytes_per_second\":" { gsub(",", "", $2); printf "%.0f", $2 / 1e6; exit }
  ' "$work/bench.json"
}

echo "b3sum --num-threads 1:           $b3sum_mbps MB/s"
echo "zorvin blake3 (one call):        $(ours BM_Blake3OneShot256MiB) MB/s"
echo "zorvin blake3 (64 KiB updates):  $(ours BM_Blake3Streaming64KiB256MiB) MB/s"
