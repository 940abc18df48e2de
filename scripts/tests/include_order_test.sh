#!/usr/bin/env bash
# include_order_test.sh: scripts/check-include-order on a small core tree that
# holds one fault of each kind beside includes it must let pass (its own
# subsystem, one below, the foundations, a private header by its folder or
# beside the file, a system header). The whole list must come out, and a tree
# without the faults must pass.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
core=$work/zorvin-core

put() {  # put <path> <line>...: a file of these lines
  mkdir -p "$(dirname "$core/$1")"
  local path=$1
  shift
  printf '%s\n' "$@" >"$core/$path"
}
put include/zorvin/base/text.hpp '#include <string>'
put include/zorvin/graph/graph.hpp '#include "zorvin/base/text.hpp"' '#include "zorvin/graph/store.hpp"'
put include/zorvin/graph/store.hpp '#pragma once'
put include/zorvin/scan/pipeline.hpp '#include "zorvin/graph/graph.hpp"' '#include "zorvin/policy/policy.hpp"'
put include/zorvin/policy/policy.hpp '#include "zorvin/base/text.hpp"'
put src/scan/pipeline/stages.hpp '#include "zorvin/scan/pipeline.hpp"'
put src/scan/pipeline/driver.cpp '#include "stages.hpp"' '#include "graph/store/rows.hpp"'
put src/graph/store/rows.hpp '#include <vector>'
put src/graph/store/rows.cpp '#include "rows.hpp"' '#include "zorvin/base/text.hpp"'
"$here/../check-include-order" "$work" >"$work/clean.out"
status=$?
if [[ $status -ne 0 || -s $work/clean.out ]]; then
  echo "a tree without faults: status $status, output:"
  cat "$work/clean.out"
  exit 1
fi

put src/graph/store/climb.cpp '#include "rows.hpp"' '#  include "scan/pipeline/stages.hpp"'
put include/zorvin/base/uses_graph.hpp '#include "zorvin/graph/graph.hpp"'
put include/zorvin/policy/uses_scan.hpp '#include "zorvin/scan/pipeline.hpp"'
put src/scan/flat.cpp '#include "zorvin/pipeline.hpp"' '#include "zorvin/nowhere/thing.hpp"'
put src/loose.cpp '#include "zorvin/base/text.hpp"'
"$here/../check-include-order" "$work" >"$work/faults.out"
status=$?
expected='zorvin-core/include/zorvin/base/uses_graph.hpp:1: base includes zorvin/graph/graph.hpp, which is above it
zorvin-core/include/zorvin/policy/uses_scan.hpp:1: policy includes zorvin/scan/pipeline.hpp, which is above it
zorvin-core/src/graph/store/climb.cpp:2: graph includes scan/pipeline/stages.hpp, which is above it
zorvin-core/src/loose.cpp: lies in no subsystem folder (base, graph, policy, scan, report, structure, planning, execution, transcript)
zorvin-core/src/scan/flat.cpp:1: zorvin/pipeline.hpp names no subsystem folder
zorvin-core/src/scan/flat.cpp:2: zorvin/nowhere/thing.hpp names no subsystem folder'
if [[ $status -ne 1 || "$(cat "$work/faults.out")" != "$expected" ]]; then
  echo "a tree with faults: status $status, output:"
  cat "$work/faults.out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "include order check: both trees as expected"
