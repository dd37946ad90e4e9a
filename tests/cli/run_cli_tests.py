#!/usr/bin/env python3
"""Runs one group of command-line tests against a built velkinor program.

Each test copies the program into a fresh temporary directory, writes its
settings file and inputs there, runs it and compares standard output,
standard error, the exit status and the files' bytes.
"""
import argparse
import importlib
import os
import sys
import unittest

import cli_harness

GROUPS = {
    "usage": "test_usage",
    "load": "test_load",
    "rewrite": "test_rewrite",
    "faults": "test_faults",
    "stop": "test_stop",
    "options": "test_options",
    "names": "test_names",
    "undo": "test_undo",
    "resources": "test_resources",
    "look": "test_look",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--group", required=True, choices=sorted(GROUPS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--data", default="")
    parser.add_argument("-k", dest="pattern", default=None, help="run only tests matching this")
    args = parser.parse_args()
    cli_harness.configure(args.program, args.emulator, args.data)
    module = importlib.import_module(GROUPS[args.group])
    loader = unittest.TestLoader()
    if args.pattern:
        loader.testNamePatterns = ["*%s*" % args.pattern]
    suite = loader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print("no test ran", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main())
