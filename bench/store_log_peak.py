#!/usr/bin/env python3
"""Runs a command that writes a scan database and prints the largest size its
write-ahead log (the database path with "-wal" appended) reached while the
command ran, sampled every few milliseconds, with the command's time and its
peak resident memory (in bytes per file when FILES is given).
Usage: [FILES=n] store_log_peak.py DATABASE COMMAND..."""
import os, subprocess, sys, threading, time

files = int(os.environ.get("FILES", "0"))
log = sys.argv[1] + "-wal"
peak = 0
done = threading.Event()


def watch():
    global peak
    while not done.is_set():
        try:
            peak = max(peak, os.stat(log).st_size)
        except OSError:
            pass
        time.sleep(0.005)


watcher = threading.Thread(target=watch)
watcher.start()
started = time.monotonic()
proc = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(proc.pid, 0)
elapsed = time.monotonic() - started
done.set()
watcher.join()
rss = usage.ru_maxrss * 1024
line = f"log peak {peak / 2**20:.1f} MiB  time {elapsed:.1f} s  peak memory {rss / 2**20:.1f} MiB"
if files:
    line += f" ({rss / files:.0f} B/file)"
print(line)
sys.exit(os.waitstatus_to_exitcode(status))
