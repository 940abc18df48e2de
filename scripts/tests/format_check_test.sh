#!/usr/bin/env bash
# format_check_test.sh: scripts/check-format on a small tree with the
# repository's .clang-format: a formatted tree passes; one badly indented file
# and one badly spaced header are listed (each once), and a file outside the
# three source folders and a template are not.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../../.clang-format" "$work/"
mkdir -p "$work/zorvin-core/src" "$work/desktop/app" "$work/bench" "$work/ui"
printf 'int one() {\n    return 1;\n}\n' >"$work/zorvin-core/src/one.cpp"
printf '#pragma once\n\nint two();\n' >"$work/desktop/app/two.hpp"
printf 'int  @VALUE@ ;\n' >"$work/desktop/app/values.hpp.in"
printf 'int   outside( ){return 0;}\n' >"$work/ui/outside.cpp"
"$here/../check-format" "$work" >"$work/clean.out"
status=$?
if [[ $status -ne 0 || -s $work/clean.out ]]; then
  echo "a formatted tree: status $status, output:"
  cat "$work/clean.out"
  exit 1
fi

printf 'int three() {\n  int a=1;\n  return a;\n}\n' >"$work/bench/three.cpp"
printf '#pragma once\nint  four( int x );\n' >"$work/desktop/app/four.hpp"
"$here/../check-format" "$work" >"$work/faults.out"
status=$?
expected='bench/three.cpp: differs from clang-format-14 (clang-format-14 -i formats it)
desktop/app/four.hpp: differs from clang-format-14 (clang-format-14 -i formats it)'
if [[ $status -ne 1 || "$(cat "$work/faults.out")" != "$expected" ]]; then
  echo "a tree with faults: status $status, output:"
  cat "$work/faults.out"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "format check: both trees as expected"
