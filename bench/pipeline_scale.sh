#!/usr/bin/env bash
# The whole pipeline (full mode, profile full, fresh database) as a process on
# the trees of make_scale_tree.py: one group of COUNT identical files against
# COUNT distinct ones (default 400,000 each), and mixed trees of 100,000 and
# 1,000,000 small files. For each tree: the time of every stage (wall and CPU
# seconds, from the pipeline's own log lines, stage_times.py), the peak
# resident memory per file (/usr/bin/time -v), and the ratios the scale goals
# are stated in: identical / distinct, and each stage's cost per file at the
# large mixed tree over that at the small one. The machine's load is printed
# before each run; compare runs made back to back.
# Usage: bench/pipeline_scale.sh [build-dir] [work-dir]
#   GROUP=400000 SMALL=100000 LARGE=1000000 KEEP=0
set -euo pipefail

build=${1:-build}
bench="$build/bench/scan_bench"
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $bench ]] || { echo "build $bench first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }
group=${GROUP:-400000} small=${SMALL:-100000} large=${LARGE:-1000000}
work=${2:-$(mktemp -d)}
mkdir -p "$work/db"
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"/identical "$work"/distinct "$work"/mix-* "$work"/db' EXIT
export TMPDIR=$work/db  # the database beside the trees, on disk

run() {  # name tree files: prints "<name> <stage> <wall> <cpu>" lines and the peak
  local name=$1 tree=$2 files=$3
  echo "# $name: $(uptime)" >&2
  find "$tree" -type f -print0 | xargs -0 cat >/dev/null  # warm cache
  ZORVIN_SCAN_ROOT=$tree /usr/bin/time -f "peak %M" python3 "$here/stage_times.py" --cpu \
    "$bench" --benchmark_filter=BM_FullPipeline 2>&1 |
    awk -v n="$name" -v f="$files" '/^peak/ {printf "%s peak_bytes_per_file %.0f\n", n, $2 * 1024 / f; next}
                                    NF == 3 {print n, $0}'
}

[[ -d $work/identical ]] || python3 "$here/make_scale_tree.py" "$work/identical" "$group" identical
[[ -d $work/distinct ]] || python3 "$here/make_scale_tree.py" "$work/distinct" "$group" distinct
for count in "$small" "$large"; do
  [[ -d $work/mix-$count ]] || python3 "$here/make_scale_tree.py" "$work/mix-$count" "$count" mix
done
df -i "$work" | tail -1 >&2

results=$(
  run distinct "$work/distinct" "$group"
  run identical "$work/identical" "$group"
  run small "$work/mix-$small" "$small"
  run large "$work/mix-$large" "$large"
)
echo "$results"
echo "$results" | awk -v s="$small" -v l="$large" '
  $2 == "total" && $1 == "identical" {it = $3} $2 == "total" && $1 == "distinct" {dt = $3}
  $1 == "small" && NF == 4 {st[$2] = $3} $1 == "large" && NF == 4 {lt[$2] = $3}
  END {
    if (dt > 0) printf "identical / distinct: %.2f\n", it / dt
    for (k in lt) if (st[k] > 0.05) printf "per file %s: %.2f\n", k, (lt[k] / l) / (st[k] / s)
  }'
