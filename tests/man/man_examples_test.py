#!/usr/bin/env python3
"""Runs the examples of a manual page as a reader would copy them.

  man_examples_test.py PAGE --shell STATUS   the .nf/.fi blocks of EXAMPLES, as
                                              groff prints them, run by bash in a
                                              fresh folder; the last command's
                                              status must be STATUS
  man_examples_test.py PAGE --json-faults    every line of the printed page that
                                              is a JSON object must parse, and each
                                              must load as a fault of a world

The environment gives the tools: NW_BIN_DIRS (folders for PATH), NW_NWSTATION,
NW_DEMO_WORLD (stands for /usr/share/nwqueue/demo-world), NW_DOS_DIR (for the
.COM files).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def printed(troff_text):
    """What a reader sees: groff's plain text, without bold or underline."""
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbou"], input=troff_text,
                          capture_output=True, text=True, check=True).stdout


def example_blocks(source):
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH )", source, re.M | re.S)
    if not section:
        sys.exit("no EXAMPLES section")
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi\n", section.group(1), re.M | re.S)
    if not blocks:
        sys.exit("no .nf/.fi block in EXAMPLES")
    return [printed(".nf\n" + b + ".fi\n").strip("\n") for b in blocks]


def run_shell(source, expected):
    script = "\n".join(example_blocks(source)) + "\n"
    script = script.replace("/usr/share/nwqueue/demo-world", os.environ["NW_DEMO_WORLD"])
    script = script.replace("/usr/share/nwqueue/dos", os.environ["NW_DOS_DIR"])
    print(script, end="")
    work = tempfile.mkdtemp(prefix="nwman-")
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("NWSTATION", "NWTRACE", "NWLOG")}
        env["HOME"] = work
        env["PATH"] = os.environ["NW_BIN_DIRS"] + ":" + env["PATH"]
        result = subprocess.run(["bash", "-c", script], cwd=work, env=env)
    finally:
        shutil.rmtree(work)
    if result.returncode != expected:
        sys.exit(f"the examples ended with status {result.returncode}, not {expected}")


def run_json_faults(source):
    objects = [line.strip() for line in printed(source).splitlines()
               if re.fullmatch(r"\s*\{.*\}\s*", line)]
    if not objects:
        sys.exit("no JSON object among the printed lines")
    failed = False
    for text in objects:
        try:
            fault = json.loads(text)
        except json.JSONDecodeError as e:
            print(f"not JSON: {text}: {e}")
            failed = True
            continue
        work = tempfile.mkdtemp(prefix="nwman-")
        try:
            world = os.path.join(work, "world")
            shutil.copytree(os.environ["NW_DEMO_WORLD"], world)
            path = os.path.join(world, "world.json")
            with open(path) as f:
                data = json.load(f)
            data["faults"] = [fault]
            with open(path, "w") as f:
                json.dump(data, f)
            check = subprocess.run([os.environ["NW_NWSTATION"], "check", world],
                                   capture_output=True, text=True)
        finally:
            shutil.rmtree(work)
        print(f"{text}: {check.stdout.strip() or check.stderr.strip()}")
        if check.returncode != 0:
            failed = True
    if failed:
        sys.exit("an example is not a fault that a world accepts")


def main():
    page, mode = sys.argv[1], sys.argv[2]
    with open(page) as f:
        source = f.read()
    if mode == "--shell":
        run_shell(source, int(sys.argv[3]))
    elif mode == "--json-faults":
        run_json_faults(source)
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
