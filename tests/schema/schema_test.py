#!/usr/bin/python3
"""The schemas in schema/ against lines written by hand: the README's sample
lines must pass, and lines with one fault each must be rejected; and the
check of the end-to-end tests' output on folders of such lines.

Usage: schema_test.py SCHEMA_DIR
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import jsonschema

SCHEMAS = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "schema")


def validator(name):
    schema = json.loads((SCHEMAS / f"{name}.schema.json").read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


WINDOW = ('{"id":4194305,"pid":812,"app":"Text Editor","bundle":"org.gnome.TextEditor",'
          '"x":900.0,"y":500.0,"w":246.0,"h":133.0,"z":0,"on":true}')


def window(**changes):
    """WINDOW with members replaced (a value of ... removes the member)."""
    w = json.loads(WINDOW)
    for key, value in changes.items():
        if value is ...:
            del w[key]
        else:
            w[key] = value
    return json.dumps([w])


class RecordSchema(unittest.TestCase):
    valid = [
        '{"t":0,"k":"s","x":512.0,"y":384.3,"epoch":1700000000.1235}',
        '{"t":0.7500,"k":"m","x":101.5,"y":199.0}',
        '{"t":1.5000,"k":"d","x":100.0,"y":200.0}',
        '{"t":1.6000,"k":"u","x":100.0,"y":200.0}',
        '{"t":2.2500,"k":"u","x":100.0,"y":200.0,"b":2}',
        '{"t":2.2600,"k":"d","x":-0.0,"y":-12.5,"b":2}',
        '{"t":3.0000,"k":"w","x":100.0,"y":200.0,"dy":-40.0}',
        '{"t":3.1000,"k":"w","x":100.0,"y":200.0,"dy":2.5}',
        '{"t":0.0000,"k":"m","x":0.0,"y":0.0}',
    ]
    invalid = [
        # a missing key, per kind
        ('start without epoch', '{"t":0,"k":"s","x":512.0,"y":384.3}'),
        ('move without y', '{"t":0.7500,"k":"m","x":101.5}'),
        ('button without t', '{"k":"d","x":100.0,"y":200.0}'),
        ('wheel without dy', '{"t":3.0000,"k":"w","x":100.0,"y":200.0}'),
        ('no kind', '{"t":1.0,"x":1.0,"y":2.0}'),
        # an extra key
        ('move with b', '{"t":0.7500,"k":"m","x":101.5,"y":199.0,"b":2}'),
        ('move with dy', '{"t":0.7500,"k":"m","x":101.5,"y":199.0,"dy":40.0}'),
        ('button with dy', '{"t":1.5000,"k":"d","x":100.0,"y":200.0,"dy":40.0}'),
        ('wheel with b', '{"t":3.0,"k":"w","x":1.0,"y":2.0,"dy":40.0,"b":2}'),
        ('start with b', '{"t":0,"k":"s","x":1.0,"y":2.0,"epoch":1.0,"b":2}'),
        ('unknown key', '{"t":1.5000,"k":"d","x":100.0,"y":200.0,"button":1}'),
        ('event with epoch', '{"t":1.0,"k":"m","x":1.0,"y":2.0,"epoch":1.0}'),
        # a string where a number goes
        ('x as text', '{"t":0.7500,"k":"m","x":"101.5","y":199.0}'),
        ('t as text', '{"t":"0.7500","k":"m","x":101.5,"y":199.0}'),
        ('epoch as text', '{"t":0,"k":"s","x":1.0,"y":2.0,"epoch":"1700000000.1235"}'),
        ('dy as text', '{"t":3.0,"k":"w","x":1.0,"y":2.0,"dy":"-40.0"}'),
        # values outside the format
        ('b of 1', '{"t":1.5000,"k":"d","x":100.0,"y":200.0,"b":1}'),
        ('b as text', '{"t":1.5000,"k":"d","x":100.0,"y":200.0,"b":"2"}'),
        ('b as true', '{"t":1.5000,"k":"d","x":100.0,"y":200.0,"b":true}'),
        ('unknown kind', '{"t":1.5000,"k":"c","x":100.0,"y":200.0}'),
        ('kind as capital', '{"t":1.5000,"k":"D","x":100.0,"y":200.0}'),
        ('negative time', '{"t":-0.0001,"k":"m","x":1.0,"y":2.0}'),
        ('start not at 0', '{"t":0.5,"k":"s","x":1.0,"y":2.0,"epoch":1.0}'),
        ('start t as false', '{"t":false,"k":"s","x":1.0,"y":2.0,"epoch":1.0}'),
        ('x as null', '{"t":1.0,"k":"m","x":null,"y":2.0}'),
        ('an array', '[{"t":1.0,"k":"m","x":1.0,"y":2.0}]'),
        ('a number', '1'),
    ]

    def test_the_sample_lines_are_valid(self):
        v = validator("record")
        for line in self.valid:
            with self.subTest(line=line):
                errors = list(v.iter_errors(json.loads(line)))
                self.assertEqual(errors, [], line)

    def test_lines_with_one_fault_are_rejected(self):
        v = validator("record")
        for name, line in self.invalid:
            with self.subTest(name):
                self.assertFalse(v.is_valid(json.loads(line)), f"{name}: {line}")


class WindowsSchema(unittest.TestCase):
    valid = [
        '[]',
        '[' + WINDOW + ']',
        # members in another order, minimised, empty names, whole-number frames
        '[{"on":false,"z":7,"h":10,"w":20,"y":-5,"x":-1280,"bundle":"","app":"",'
        '"pid":1,"id":2}]',
        '[' + WINDOW + ',' + WINDOW.replace('"z":0', '"z":3') + ']',
    ]
    invalid = [
        ('missing pid', window(pid=...)),
        ('missing on', window(on=...)),
        ('missing bundle', window(bundle=...)),
        ('extra member', window(title="Notes")),
        ('x as text', window(x="900.0")),
        ('id as text', window(id="4194305")),
        ('id with a fraction', window(id=4194305.5)),
        ('pid as null', window(pid=None)),
        ('z negative', window(z=-1)),
        ('z with a fraction', window(z=0.5)),
        ('on as text', window(on="true")),
        ('on as a number', window(on=1)),
        ('app as a number', window(app=5)),
        ('not an array', WINDOW),
        ('an array of arrays', '[[]]'),
    ]

    def test_sample_arrays_are_valid(self):
        v = validator("windows")
        for text in self.valid:
            with self.subTest(text=text):
                self.assertEqual(list(v.iter_errors(json.loads(text))), [], text)

    def test_arrays_with_one_fault_are_rejected(self):
        v = validator("windows")
        for name, text in self.invalid:
            with self.subTest(name):
                self.assertFalse(v.is_valid(json.loads(text)), f"{name}: {text}")


class OutputCheck(unittest.TestCase):
    """check_output.py on folders of collected lines: what passes, what fails,
    what is skipped."""

    def check(self, files, whole_suite=False):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in files.items():
                pathlib.Path(folder, name).write_text(text)
            env = {k: v for k, v in os.environ.items() if k != "TRELK_WHOLE_SUITE"}
            if whole_suite:
                env["TRELK_WHOLE_SUITE"] = "1"
            script = pathlib.Path(__file__).with_name("check_output.py")
            return subprocess.run([sys.executable, str(script), str(SCHEMAS), folder],
                                  env=env, capture_output=True, text=True).returncode

    def test_outcomes(self):
        record = RecordSchema.valid[0] + "\n"
        array = "[" + WINDOW + "]\n"
        cases = [
            ("nothing collected: skipped", {}, False, 77),
            ("nothing collected in the whole suite", {}, True, 1),
            ("one kind only, from a chosen test", {"e2e-1.jsonl": array}, False, 0),
            ("one kind only in the whole suite", {"e2e-1.jsonl": array}, True, 1),
            ("both kinds", {"e2e-1.jsonl": record, "e2e-2.jsonl": array}, True, 0),
            ("an invalid line", {"e2e-1.jsonl": record + '{"k":"z"}\n'}, False, 1),
        ]
        for name, files, whole_suite, status in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files, whole_suite), status)


if __name__ == "__main__":
    unittest.main()
