"""Second opinion for the schema validator's differential test.

Reads a JSON file {"schemas": [{"schema": ..., "formats": bool}, ...],
"cases": [[schema_index, instance], ...]} and prints one line per case:
"1" when Draft202012Validator finds the instance valid, "0" otherwise.
With "formats" on, the format checker of python3-jsonschema is used, with
"date-time" read by pyRFC3339 (Debian's python3-jsonschema has no date-time
checker of its own without rfc3339-validator).
"""
import json
import sys

import pyrfc3339
from jsonschema import Draft202012Validator, FormatChecker


def build_checker():
    checker = FormatChecker()

    @checker.checks("date-time", raises=ValueError)
    def is_date_time(instance):
        if not isinstance(instance, str):
            return True
        pyrfc3339.parse(instance)
        return True

    return checker


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    checker = build_checker()
    validators = []
    for entry in request["schemas"]:
        Draft202012Validator.check_schema(entry["schema"])
        validators.append(
            Draft202012Validator(
                entry["schema"], format_checker=checker if entry["formats"] else None
            )
        )
    out = []
    for index, instance in request["cases"]:
        out.append("1" if validators[index].is_valid(instance) else "0")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
