#!/usr/bin/env python3
"""Runs a command that runs the pipeline and prints the time of each stage from
the pipeline's own log lines, stamped as they arrive on standard error:
"<stage> <seconds>" per line, the scanner (walk, hashes, fingerprints) as
"scan", and "total". Usage: stage_times.py COMMAND..."""
import re, subprocess, sys, time

start = time.monotonic()
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
began, took = {}, {}
line_re = re.compile(r"\[pipeline\] (\S+) (started|complete)")
for line in proc.stderr:
    now = time.monotonic()
    m = line_re.match(line)
    if not m:
        continue
    name, what = m.groups()
    if what == "started":
        began[name] = now
        if name == "save_checkpoint" and "clear_store" in took:
            took["scan"] = now - began["clear_store_end"]
    else:
        took[name] = now - began.get(name, now)
        if name == "clear_store":
            began["clear_store_end"] = now
proc.wait()
took["total"] = time.monotonic() - start
for name, seconds in took.items():
    print(f"{name} {seconds:.3f}")
sys.exit(proc.returncode)
