#!/usr/bin/env python3
"""Checks the DOS package NWQUEUE.ZIP: exactly the files of its layout, each
name 8.3 and upper case, the programs as the DOS build made them, every text
DOS text (CR LF line ends, at most 80 columns, printable ASCII) and the LSM
in its Key: value form.

    dos_package_check.py NWQUEUE.ZIP DOS-BUILD-FOLDER VERSION
"""
import re
import sys
import zipfile

PROGRAMS = ["KESTOR.COM", "MUNDIVEL.COM", "NWLINK.COM", "SERVE.BAT"]
TEXTS = ["KESTOR.TXT", "MUNDIVEL.TXT", "NWLINK.TXT", "SERVE.TXT", "README.TXT", "LICENSE.TXT"]
FILES = (["BIN/" + p for p in PROGRAMS] + ["DOC/NWQUEUE/" + t for t in TEXTS]
         + ["APPINFO/NWQUEUE.LSM"])
FOLDERS = ["APPINFO/", "BIN/", "DOC/", "DOC/NWQUEUE/"]
NAME_8_3 = re.compile(r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")
LSM_KEYS = ["Title", "Version", "Entered-date", "Description", "Copying-policy"]


def dos_text_problems(data):
    """What keeps `data` from being DOS text, one line each; none when it is."""
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append("the last line does not end in CR LF")
    for number, line in enumerate(data.split(b"\r\n")[:-1], 1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"line {number} has a line end other than CR LF")
        elif len(line) > 80:
            problems.append(f"line {number} is {len(line)} columns long")
        elif re.search(rb"[^\x20-\x7e]", line):
            problems.append(f"line {number} holds a byte that is not printable ASCII")
    return problems


def lsm_problems(data, version):
    lines = data.decode("ascii", errors="replace").split("\r\n")[:-1]
    if not lines or lines[0] != "Begin3" or lines[-1] != "End":
        return ["not between Begin3 and End"]
    fields = {}
    key = None
    problems = []
    for line in lines[1:-1]:
        match = re.match(r"^([A-Za-z-]+):\s+(\S.*)$", line)
        if match:
            key = match.group(1)
            fields[key] = match.group(2)
        elif key and re.match(r"^\s+\S", line):
            fields[key] += " " + line.strip()
        else:
            problems.append(f"not a 'Key: value' line nor its continuation: {line!r}")
    problems += [f"no {k}" for k in LSM_KEYS if k not in fields]
    if fields.get("Version") != version:
        problems.append(f"Version is {fields.get('Version')!r}, not {version!r}")
    if fields.get("Title") != "NWQUEUE":
        problems.append(f"Title is {fields.get('Title')!r}")
    if not re.match(r"^\d{4}-\d{2}-\d{2}$", fields.get("Entered-date", "")):
        problems.append(f"Entered-date is not YYYY-MM-DD: {fields.get('Entered-date')!r}")
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    zip_path, dos_dir, version = sys.argv[1:]
    problems = []
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        files = sorted(n for n in names if not n.endswith("/"))
        folders = sorted(n for n in names if n.endswith("/"))
        if files != sorted(FILES):
            problems.append(f"the files are {files}, not {sorted(FILES)}")
        if any(f not in FOLDERS for f in folders):
            problems.append(f"folders other than {FOLDERS}: {folders}")
        for name in names:
            for part in name.rstrip("/").split("/"):
                if not NAME_8_3.match(part):
                    problems.append(f"{name}: {part} is not an 8.3 upper-case name")
        for name in files:
            data = archive.read(name)
            if name.startswith("BIN/"):
                with open(f"{dos_dir}/{name[4:]}", "rb") as built:
                    if data != built.read():
                        problems.append(f"{name} is not the DOS build's")
            if not name.endswith(".COM"):
                problems += [f"{name}: {p}" for p in dos_text_problems(data)]
            if name.endswith(".LSM"):
                problems += [f"{name}: {p}" for p in lsm_problems(data, version)]
    for problem in problems:
        print(f"{zip_path}: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"{zip_path}: {len(files)} files in the layout, the texts DOS text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
