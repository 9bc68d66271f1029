#!/usr/bin/python3
"""Validates every line the end-to-end tests read from the real binary.

Usage: check_output.py SCHEMA_DIR OUTPUT_DIR

OUTPUT_DIR holds one file per test process (tests/xserver.cc writes them
when TRELK_OUTPUT_DIR is set), each line one line of the tool's standard
output: a record line, or the array of --windows. A line that opens with
"[" is checked against windows.schema.json, any other against
record.schema.json. Fails on the first few invalid lines. Skipped (status
77) when there is nothing to check, as when the tests chosen with
`ctest -R` read nothing from the tool; but with TRELK_WHOLE_SUITE set (the
whole suite ran) both kinds of line must be there, since their absence
means the collection broke.
"""
import json
import os
import pathlib
import sys

import jsonschema

SKIPPED = 77


def main():
    schemas, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    validators = {
        name: jsonschema.Draft202012Validator(
            json.loads((schemas / f"{name}.schema.json").read_text()))
        for name in ("record", "windows")
    }
    counts = {"record": 0, "windows": 0}
    kinds = set()
    failures = []
    files = sorted(output.glob("*.jsonl")) if output.is_dir() else []
    for path in files:
        with path.open("rb") as f:
            for number, raw in enumerate(f, 1):
                try:
                    text = raw.rstrip(b"\n").decode("utf-8")
                except UnicodeDecodeError as e:
                    failures.append(f"{path.name}:{number}: not UTF-8 ({e}): {raw[:200]!r}")
                    continue
                name = "windows" if text.startswith("[") else "record"
                try:
                    value = json.loads(text)
                except ValueError as e:
                    failures.append(f"{path.name}:{number}: not JSON ({e}): {text[:200]}")
                    continue
                errors = sorted(validators[name].iter_errors(value), key=lambda e: e.path)
                if errors:
                    failures.append(f"{path.name}:{number}: not a valid {name} line "
                                    f"({errors[0].message}): {text[:200]}")
                counts[name] += 1
                if name == "record" and isinstance(value, dict):
                    kinds.add(value.get("k"))
    print(f"{len(files)} test processes: {counts['record']} record lines "
          f"(kinds {''.join(sorted(k for k in kinds if isinstance(k, str)))}), "
          f"{counts['windows']} window arrays")
    for failure in failures[:20]:
        print(failure)
    if failures:
        print(f"{len(failures)} invalid lines")
        return 1
    if os.environ.get("TRELK_WHOLE_SUITE") and (counts["record"] == 0 or counts["windows"] == 0):
        print(f"the whole suite ran, yet {output} lacks record lines or window arrays: "
              "were the end-to-end tests run with TRELK_OUTPUT_DIR?")
        return 1
    if counts["record"] == 0 and counts["windows"] == 0:
        print(f"nothing to check in {output}: the tests chosen read nothing from the tool")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
