#!/usr/bin/env bash
# Runs every fuzz driver of the sanitizer build for longer than the tests do:
# SECONDS_EACH (default 300) per driver, JOBS (default 3) at a time, with a
# fresh seed each run (or SEED); READERS (say "journal receipts") limits the
# run to those drivers. Failing inputs land in
# build-sanitize/fuzz-findings/<reader>/; copy each into
# zorvin-core/fuzz/regressions/<reader>/ once it is mended, so the tests
# replay it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${SECONDS_EACH:-300}"
jobs="${JOBS:-3}"
seed="${SEED:-$(date +%s)}"
build=build-sanitize

readers=()
if [ -n "${READERS:-}" ]; then
  read -r -a readers <<<"$READERS"
else
  for driver in zorvin-core/fuzz/*/*_fuzz.cpp; do
    name="$(basename "$driver" .cpp)"
    readers+=("${name%_fuzz}")
  done
fi
targets=()
for reader in "${readers[@]}"; do targets+=("fuzz_$reader"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIN_SANITIZE=ON \
  -DZORVIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

echo "fuzzing ${#readers[@]} readers for ${seconds} s each, seed ${seed}"
status=0
printf '%s\n' "${readers[@]}" | xargs -P "$jobs" -I{} sh -c '
  out="$("$0/zorvin-core/fuzz/fuzz_{}" --seconds "$1" --seed "$2" \
    --regressions zorvin-core/fuzz/regressions/{} --findings "$0/fuzz-findings/{}" 2>&1)"
  code=$?
  printf "%-12s %s\n" "{}" "$(printf "%s" "$out" | tail -n 1)"
  [ "$code" -eq 0 ] || { printf "%s\n" "$out" | tail -n 40; exit 255; }
' "$build" "$seconds" "$seed" || status=1
exit "$status"
