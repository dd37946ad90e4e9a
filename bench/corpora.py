"""The generated corpora that bench/run.py times and bench/compare_outputs.py
compares: their names, make_corpus.py arguments and num_sections."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name, generator arguments, num_sections in the settings file
CORPORA = [
    ("users_40", ["--files", "40", "--kilobytes", "450"], 4),
    ("weapons_8mb", ["--megabytes", "8"], 4),
    ("weapons_64mb", ["--megabytes", "64"], 4),
    ("sections_25k", ["--sections", "25000"], 4),
    ("sections_200k", ["--sections", "200000"], 4),
    ("sections_200k_n10000", ["--sections", "200000"], 10000),
    # The same small sections in 4 files of 50,000: what large files cost
    # beside what many sections cost.
    ("sections_200k_in_4", ["--sections", "200000", "--sections-per-file", "50000"], 4),
]


def make_corpus(work, name, generator_args, num_sections):
    """The pristine corpus `name` in `work`, generated when missing."""
    pristine = os.path.join(work, name)
    if not os.path.isdir(pristine):
        print(f"generating {name} ...", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), pristine,
                        "--num-sections", str(num_sections)] + generator_args, check=True)
    return pristine
