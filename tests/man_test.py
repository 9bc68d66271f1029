#!/usr/bin/python3
"""The man page: `mandoc -Tlint` reports nothing on it, and it documents every
key of the record lines and every member of the window array that the
schemas define, each as a `.It Cm` entry; and its sample record lines are
the README's.

Usage: man_test.py MAN_PAGE SCHEMA_DIR
"""
import json
import pathlib
import re
import subprocess
import sys
import unittest

PAGE, SCHEMAS = (pathlib.Path(a) for a in sys.argv[1:3])
del sys.argv[1:3]


def schema_keys(name):
    keys = set()

    def walk(node):
        if isinstance(node, dict):
            keys.update(node.get("properties", {}))
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(json.loads((SCHEMAS / f"{name}.schema.json").read_text()))
    return keys


def documented(section):
    """The keys a `.Ss`/`.Sh` section of the page lists with `.It Cm`."""
    text = PAGE.read_text()
    start = text.index(section)
    end = min(i for i in (text.find("\n.Ss ", start + 1), text.find("\n.Sh ", start + 1)) if i > 0)
    keys = set()
    for line in text[start:end].splitlines():
        if line.startswith(".It Cm "):
            keys.update(re.findall(r"Cm (\w+)", line))
    return keys


class ManPage(unittest.TestCase):
    def test_mandoc_lint_reports_nothing(self):
        lint = subprocess.run(["mandoc", "-Tlint", str(PAGE)], capture_output=True, text=True)
        self.assertEqual(lint.stdout + lint.stderr, "")
        self.assertEqual(lint.returncode, 0)

    def test_every_record_key_is_described(self):
        self.assertEqual(documented(".Ss Record lines"), schema_keys("record"))

    def test_every_window_member_is_described(self):
        self.assertEqual(documented(".Ss The window array"), schema_keys("windows"))

    def test_sample_records_are_the_readmes(self):
        text = PAGE.read_text()
        section = text[text.index(".Ss Record lines"):text.index(".Ss The window array")]
        page = [line for block in re.findall(r"^\.Bd -literal[^\n]*\n(.*?)^\.Ed", section, re.M | re.S)
                for line in block.splitlines()]
        readme = (PAGE.parent.parent / "README.md").read_text()
        stream = readme[readme.index("## The record stream"):]
        sample = re.search(r"^```\n(.*?)^```", stream, re.M | re.S).group(1).splitlines()
        self.assertEqual(page, sample)

    def test_required_sections_are_there(self):
        sections = re.findall(r"^\.Sh (.+)$", PAGE.read_text(), re.M)
        for s in ["NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES",
                  "CAVEATS"]:
            self.assertIn(s, sections)


if __name__ == "__main__":
    unittest.main()
