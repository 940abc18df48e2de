#!/usr/bin/env python3
"""Runs a command that runs the pipeline and prints, at each of the pipeline's
own log lines ("[pipeline] <stage> started|complete" on standard error, and
the scanner's "[walk]" and "[scan]" lines, shortened), the
command's resident memory then and its peak so far (VmRSS and VmHWM from
/proc), in MiB and in bytes per file when FILES is given, so the stage that
raises the peak shows. Lines are read as they arrive, so a figure may lag its
line by a moment. Usage: [FILES=n] stage_memory.py COMMAND..."""
import os, re, subprocess, sys

files = int(os.environ.get("FILES", "0"))
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
line_re = re.compile(r"\[pipeline\] (\S+ (?:started|complete))|(\[(?:walk|scan)\].{0,30})")


def status_kib():
    values = {}
    try:
        with open(f"/proc/{proc.pid}/status") as status:
            for line in status:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def shown(kib):
    text = f"{kib / 1024:9.1f} MiB"
    if files:
        text += f" {kib * 1024 / files:7.0f} B/file"
    return text


print(f"{'line':36} {'resident':>26} {'peak so far':>26}")
for line in proc.stderr:
    m = line_re.match(line)
    if not m:
        continue
    rss, hwm = status_kib()
    print(f"{m.group(1) or m.group(2).strip():36} {shown(rss):>26} {shown(hwm):>26}", flush=True)
proc.wait()
sys.exit(proc.returncode)
