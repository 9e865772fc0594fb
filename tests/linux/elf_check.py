#!/usr/bin/env python3
"""Checks the hardening of the Linux build's program files (reads them with binutils' readelf).

  elf_check.py [--fortified] FILE...
      every FILE has its relocations read-only after loading (a GNU_RELRO segment), binds
      every symbol at load time (BIND_NOW) and calls the stack protector's failure routine;
      with --fortified, also the checked variants of the C library's calls (__*_chk)

Exit status 0 when the check holds; otherwise what is wrong is printed and the status is 1.
"""
import re
import subprocess
import sys


def readelf(path, *options):
    return subprocess.run(["readelf", "-W", *options, path], check=True, capture_output=True,
                          text=True).stdout


def check(path, fortified):
    problems = []
    if not re.search(r"^\s*GNU_RELRO\s", readelf(path, "--program-headers"), re.M):
        problems.append(f"{path}: no GNU_RELRO segment (link with -z relro)")
    dynamic = readelf(path, "--dynamic")
    if not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b", dynamic):
        problems.append(f"{path}: symbols are bound lazily (link with -z now)")
    # Num: Value Size Type Bind Vis Ndx Name[@version]
    symbols = {line.split()[7].split("@")[0] for line in readelf(path, "--dyn-syms").splitlines()
               if re.match(r"\s*\d+:", line) and len(line.split()) > 7}
    if "__stack_chk_fail" not in symbols:
        problems.append(f"{path}: no stack protector (compile with -fstack-protector-strong)")
    checked = sorted(s for s in symbols if s.endswith("_chk") and s != "__stack_chk_fail")
    if fortified and not checked:
        problems.append(f"{path}: no fortified calls (compile with -D_FORTIFY_SOURCE)")
    if not problems:
        print(f"{path}: relro, bind now, stack protector" +
              (f", fortified: {' '.join(checked)}" if fortified else ""))
    return problems


def main(argv):
    args = [a for a in argv[1:] if a]  # an option left out by the build comes as ""
    fortified = bool(args) and args[0] == "--fortified"
    files = args[1:] if fortified else args
    if not files:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        problems = [p for path in files for p in check(path, fortified)]
    except (OSError, subprocess.CalledProcessError) as e:
        problems = [str(e).strip() + (e.stderr.strip() if getattr(e, "stderr", None) else "")]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
