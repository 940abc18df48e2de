#!/bin/sh
# start_without_display.sh <application>: the build failure is fatal with status 101.
expected='fatal: Quillmoor Zorvin runtime failed to initialize — check app-context.json and plugin registration: '
for args in "" "--help --version"; do
  # shellcheck disable=SC2086
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" $args 2>&1 </dev/null)
  status=$?
  if [ "$status" -ne 101 ]; then
    echo "args '$args': exit status $status, expected 101: $out" >&2
    exit 1
  fi
  case "$out" in
    "$expected"*) ;;
    *) echo "args '$args': unexpected message: $out" >&2; exit 1 ;;
  esac
done
echo "start without display: 2 passed, 0 failed"
