#!/usr/bin/env python3
"""Prints what project detection, migration assessment and the protection
test left in a scan database, ids masked and rows sorted, so the output of
two builds on one tree can be compared with diff:
  dump_classifications.py SCAN.db > out.txt
Directory nodes whole; of every file node its path, protection and
assessment."""
import json, sqlite3, sys

FILE_FIELDS = ("path", "is_sacred", "sacred_provenance", "assessment")

db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
rows = []
for (value,) in db.execute("SELECT value FROM dir_nodes"):
    node = json.loads(value)
    node.pop("id", None)
    rows.append("dir " + json.dumps(node, sort_keys=True))
for (value,) in db.execute("SELECT value FROM file_nodes"):
    node = json.loads(value)
    rows.append("file " + json.dumps({k: node.get(k) for k in FILE_FIELDS}, sort_keys=True))
for row in sorted(rows):
    print(row)
