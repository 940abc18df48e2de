#!/usr/bin/env bash
# Scans a real folder nobody here wrote (default /usr/share/doc) through the
# whole pipeline, generates its report, and checks the report with our
# validator and with Debian's python3-jsonschema (Draft 2020-12, formats
# asserted) against the built-in schema; then renders its page.
# Usage: bench/report_real_folder.sh [build-dir] [folder]
set -euo pipefail

build=${1:-build}
folder=${2:-/usr/share/doc}
tool="$build/bench/report-scan-folder"
[[ -x $tool ]] || { echo "build $tool first" >&2; exit 1; }
[[ -d $folder ]] || { echo "$folder is not a folder" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")/.." && pwd)

"$tool" "$folder" "$work/scan.db" "$work/report.json" "$work/report.html"
python3 - "$here/zorvin-core/resources/zorvin-report-schema-v1.json" "$work/report.json" <<'PY'
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
report = json.load(open(sys.argv[2]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(
    schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
errors = sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))
for e in errors[:3]:
    print("python3-jsonschema:", "/" + "/".join(map(str, e.absolute_path)), e.message)
print(f"python3-jsonschema: {'valid' if not errors else 'INVALID'}; "
      f"{report['scan']['file_count']} files, {len(report['findings'])} findings, "
      f"{len(report['audio_metadata']['tracks'])} tracks")
sys.exit(1 if errors else 0)
PY
