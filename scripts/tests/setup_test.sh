#!/usr/bin/env bash
# setup_test.sh: scripts/setup on a copy of the project with stand-in tools
# (dpkg-query answering that every package is there, and cmake, g++, node and
# npm printing the versions a case gives): a tool too old stops it with a plain
# message, and npm ci runs only when the front end's packages were not
# installed for this Node.js, npm and lock file, and again after it failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project/scripts" "$work/project/ui" "$work/bin"
cp "$here/../setup" "$work/project/scripts/setup"
cp "$here/../../ui/package.json" "$here/../../ui/package-lock.json" "$work/project/ui/"
tools=$work/bin
# stand_in <name> <shell line>: a tool that runs the line.
stand_in() {
  printf '#!/bin/sh\n%s\n' "$2" >"$tools/$1"
}
stand_in dpkg-query 'echo "install ok installed"'
stand_in cmake "echo \"cmake version \$(cat $tools/cmake.v)\""
stand_in g++ "cat $tools/g++.v"
stand_in node "echo \"v\$(cat $tools/node.v)\""
# npm ci: logged, makes node_modules and ends with the status in npm-ci.status.
cat >"$tools/npm" <<NPM
#!/bin/sh
case "\$1" in
  --version) cat "$tools/npm.v" ;;
  ci) echo ci >>"$tools/npm-ci.log"; mkdir -p node_modules; exit "\$(cat "$tools/npm-ci.status")" ;;
  *) exit 2 ;;
esac
NPM
chmod +x "$tools"/*

passed=0
failed=0
# step <case> <cmake g++ node npm> <npm ci status> <expected status> <expected npm ci runs> [message]
step() {
  local name=$1 versions=$2 ci_status=$3 status=$4 runs=$5 message=${6:-}
  read -r cmake_v gxx_v node_v npm_v <<<"$versions"
  echo "$cmake_v" >"$tools/cmake.v"
  echo "$gxx_v" >"$tools/g++.v"
  echo "$node_v" >"$tools/node.v"
  echo "$npm_v" >"$tools/npm.v"
  echo "$ci_status" >"$tools/npm-ci.status"
  rm -f "$tools/npm-ci.log"
  local out got ran
  out=$(PATH="$tools:/usr/bin:/bin" "$work/project/scripts/setup" 2>&1 </dev/null)
  got=$?
  ran=0
  if [[ -f $tools/npm-ci.log ]]; then ran=$(wc -l <"$tools/npm-ci.log"); fi
  if [[ $got -eq $status && $ran -eq $runs && (-z $message || $out == *"$message"*) ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf '%s: exit status %s (expected %s), npm ci ran %s times (expected %s)\n  output: %s\n  expected in it: %s\n' \
      "$name" "$got" "$status" "$ran" "$runs" "$out" "$message" >&2
  fi
}

good="3.25.1 12.2.0 18.19.0 9.2.0"
step "cmake too old" "3.18.4 12.2.0 18.19.0 9.2.0" 0 1 0 \
  "setup: cmake 3.18.4 found, the build needs 3.25 or newer (Debian 12's cmake package)"
step "g++ too old" "3.25.1 10.2.1 18.19.0 9.2.0" 0 1 0 \
  "setup: g++ 10.2.1 found, the build needs 12 or newer (Debian 12's build-essential package)"
step "node too old" "3.25.1 12.2.0 18.18.2 9.2.0" 0 1 0 \
  "setup: node 18.18.2 found, the build needs 18.19 or newer (an up-to-date Debian 12's nodejs is: apt-get update && apt-get install nodejs)"
step "npm too old" "3.25.1 12.2.0 18.19.0 8.19.4" 0 1 0 \
  "setup: npm 8.19.4 found, the build needs 9.2 or newer (Debian 12's npm package)"
step "npm ci fails" "$good" 1 1 1 "setup: npm ci in ui/ failed (its messages are above)"
step "first install after a failed one" "$good" 0 0 1 \
  "setup: installing the front end's packages (npm ci under node v18.19.0)"
step "nothing changed: silent" "$good" 0 0 0
if [[ -n $(PATH="$tools:/usr/bin:/bin" "$work/project/scripts/setup" 2>&1) ]]; then
  failed=$((failed + 1))
  echo "nothing changed: setup printed something" >&2
fi
step "another Node.js" "3.25.1 12.2.0 20.20.2 9.2.0" 0 0 1
step "another npm" "3.25.1 12.2.0 20.20.2 10.8.2" 0 0 1
echo ' ' >>"$work/project/ui/package-lock.json"
step "another lock file" "3.25.1 12.2.0 20.20.2 10.8.2" 0 0 1
step "newer tools than needed" "3.31.6 14.2.0 22.12.0 11.1.0" 0 0 1

echo "setup: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
