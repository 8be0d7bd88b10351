#!/usr/bin/python3
"""Reads a Debian copyright file as the machine-readable format 1.0 (python3-debian, strict):
every Files paragraph has a copyright and a licence whose text is given, in the paragraph or in
a standalone License paragraph, and Files: * is among them. Prints each problem and exits 1."""
import sys

import debian.copyright


def main(path):
    try:
        with open(path, encoding="utf-8") as f:
            copyright = debian.copyright.Copyright(f, strict=True)
    except (OSError, ValueError, debian.copyright.Error) as e:
        print(f"{path}: {e}")
        return 1

    problems = []
    standalone = {p.license.synopsis for p in copyright.all_license_paragraphs() if p.license.text}
    files = list(copyright.all_files_paragraphs())
    if "*" not in [pattern for p in files for pattern in p.files]:
        problems.append("no 'Files: *' paragraph")
    for p in files:
        where = "Files: " + " ".join(p.files)
        if not (p.copyright or "").strip():
            problems.append(f"{where}: no Copyright")
        if p.license is None or not p.license.synopsis:
            problems.append(f"{where}: no License")
        elif not p.license.text and p.license.synopsis not in standalone:
            problems.append(f"{where}: the text of {p.license.synopsis} is nowhere")
    for problem in problems:
        print(f"{path}: {problem}")
    if problems:
        return 1
    print(f"{path}: {len(files)} Files paragraphs, licences {sorted({p.license.synopsis for p in files})}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_copyright.py COPYRIGHT")
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
