#!/usr/bin/env python3
"""Runs a command that runs the pipeline and prints the time of each stage from
the pipeline's own log lines, stamped as they arrive on standard error:
"<stage> <seconds>" per line, the scanner (walk, hashes, fingerprints) as
"scan", and "total". With --cpu first, each line also gets the CPU seconds
(user and system, all threads) the process spent in the stage, which the
load of a shared machine and the disk's fsync delays disturb far less.
Usage: stage_times.py [--cpu] COMMAND..."""
import os, re, subprocess, sys, time

with_cpu = sys.argv[1:2] == ["--cpu"]
command = sys.argv[2:] if with_cpu else sys.argv[1:]
tick = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick  # utime, stime
    except (OSError, IndexError, ValueError):
        return 0.0


start = time.monotonic()
proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
began, took = {}, {}
cpu_began, cpu_took = {}, {}
line_re = re.compile(r"\[pipeline\] (\S+) (started|complete)")
for line in proc.stderr:
    now = time.monotonic()
    m = line_re.match(line)
    if not m:
        continue
    name, what = m.groups()
    cpu = cpu_seconds(proc.pid) if with_cpu else 0.0
    if what == "started":
        began[name] = now
        cpu_began[name] = cpu
        if name == "save_checkpoint" and "clear_store" in took:
            took["scan"] = now - began["clear_store_end"]
            cpu_took["scan"] = cpu - cpu_began["clear_store_end"]
    else:
        took[name] = now - began.get(name, now)
        cpu_took[name] = cpu - cpu_began.get(name, cpu)
        if name == "clear_store":
            began["clear_store_end"] = now
            cpu_began["clear_store_end"] = cpu
cpu_took["total"] = cpu_seconds(proc.pid)
proc.wait()
took["total"] = time.monotonic() - start
for name, seconds in took.items():
    print(f"{name} {seconds:.3f}" + (f" {cpu_took.get(name, 0.0):.2f}" if with_cpu else ""))
sys.exit(proc.returncode)
