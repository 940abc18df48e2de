#!/bin/sh
# start_without_display.sh <application> <run script>: without a display the
# application's build failure is fatal with status 101 and names the cause, and
# the run script says so plainly before it builds anything.
app=$1
run=$2
prefix='fatal: Quillmoor Zorvin runtime failed to initialize — check app-context.json and plugin registration: '
unset_cause='no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)'
passed=0
failed=0

# check <case> <status> <message> <command...>: the command, run without a
# display of its own, exits with <status> and prints exactly <message>.
check() {
  name=$1 status=$2 message=$3
  shift 3
  out=$("$@" 2>&1 </dev/null)
  got=$?
  if [ "$got" -eq "$status" ] && [ "$out" = "$message" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf '%s: exit status %s, expected %s\n  got:      %s\n  expected: %s\n' \
      "$name" "$got" "$status" "$out" "$message" >&2
  fi
}

check "no display" 101 "$prefix$unset_cause" \
  env -u DISPLAY -u WAYLAND_DISPLAY "$app"
check "no display, with arguments" 101 "$prefix$unset_cause" \
  env -u DISPLAY -u WAYLAND_DISPLAY "$app" --help --version
check "a display that is not there" 101 "${prefix}the display could not be opened" \
  env -u WAYLAND_DISPLAY DISPLAY=:7919 "$app"
check "a Wayland display that is not there" 101 "${prefix}the display could not be opened" \
  env -u DISPLAY WAYLAND_DISPLAY=no-such-wayland-display "$app"
check "run script" 1 "run: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session, or on a virtual display: xvfb-run -a scripts/run" \
  env -u DISPLAY -u WAYLAND_DISPLAY "$run"

echo "start without display: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
