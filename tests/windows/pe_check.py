#!/usr/bin/env python3
"""Checks the tables of the Windows build's program files (needs Debian's python3-pefile).

  pe_check.py exports DLL      module name tbplugindata.dll and the eight entry points under
                               their stdcall-decorated names, numbered 1 to 8, nothing else
  pe_check.py imports FILE...  nothing imported beyond Windows itself and msvcrt.dll
  pe_check.py version FILE NAME VERSION COPYRIGHT
                               the version resource Windows shows in the file's properties:
                               product Tabulon, a description, this version as text and as
                               numbers, NAME as the original file name, and COPYRIGHT
  pe_check.py hardening FILE...
                               loaded at any address (DYNAMIC_BASE), data not executable
                               (NX_COMPAT), and the stack protector linked in

Exit status 0 when the check holds; otherwise what is wrong is printed and the status is 1.
"""
import sys

import pefile

# The host application finds the entry points by these names; the numbers stay as released.
EXPORTS = ["_DllMain@12", "_nbEditAction@8", "_nbExecAction@8", "_nbInitPlugIn@16",
           "_nbMessage@8", "_nbRegisterInterfaceAccess@4", "_nbRegisterPlugIn@16",
           "_nbRegisterScriptProcessor@4"]
# What every Windows has: no run-time library of a compiler may be needed beside the DLL.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "oleaut32.dll",
               "advapi32.dll", "msvcrt.dll"}


def load(path, *directories):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[d] for d in directories])
    return pe


def check_exports(path):
    pe = load(path, "IMAGE_DIRECTORY_ENTRY_EXPORT")
    table = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if table is None:
        return ["no export table"]
    problems = []
    module = pe.get_string_at_rva(table.struct.Name).decode("latin-1")
    if module != "tbplugindata.dll":
        problems.append(f"the module is named {module!r}")
    have = sorted((s.ordinal, (s.name or b"").decode("latin-1")) for s in table.symbols)
    want = list(enumerate(EXPORTS, 1))
    if have != want:
        problems.append("exports (ordinal name) are " +
                        ", ".join(f"{o} {n or '(no name)'}" for o, n in have))
    if not problems:
        print(f"module {module}, ordinals 1 to {len(want)}: {' '.join(EXPORTS)}")
    return problems


def check_imports(path):
    pe = load(path, "IMAGE_DIRECTORY_ENTRY_IMPORT")
    names = [e.dll.decode("latin-1") for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    extra = [n for n in names if n.lower() not in SYSTEM_DLLS]
    if extra:
        return [f"{path} needs {' '.join(extra)}"]
    print(f"{path}: {' '.join(names)}")
    return []


def check_version(path, name, version, copyright):
    pe = load(path, "IMAGE_DIRECTORY_ENTRY_RESOURCE")
    texts = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                texts.update({k.decode("latin-1"): v.decode("latin-1")
                              for k, v in table.entries.items()})
    if not texts:
        return [f"{path}: no version resource"]
    want = {"ProductName": "Tabulon", "FileVersion": version, "ProductVersion": version,
            "OriginalFilename": name, "LegalCopyright": copyright}
    problems = [f"{path}: {key} is {texts.get(key)!r}, not {value!r}"
                for key, value in want.items() if texts.get(key) != value]
    if not texts.get("FileDescription"):
        problems.append(f"{path}: no FileDescription")
    numbers = ([int(n) for n in version.split(".")] + [0, 0, 0])[:4]
    fixed = pe.VS_FIXEDFILEINFO[0]
    have = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
            fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    if have != numbers:
        problems.append(f"{path}: the file version numbers are {have}, not {numbers}")
    if not problems:
        print(f"{path}: {texts['ProductName']} {version}, {texts['FileDescription']}")
    return problems


# The failure text of the stack protector's run-time (libssp), there only when code calls it.
STACK_PROTECTOR = b"*** stack smashing detected ***"


def check_hardening(path):
    pe = load(path)
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    problems = [f"{path}: not {name}" for name, bit in
                (("DYNAMIC_BASE", 0x0040), ("NX_COMPAT", 0x0100)) if not flags & bit]
    with open(path, "rb") as f:
        if STACK_PROTECTOR not in f.read():
            problems.append(f"{path}: no stack protector (compile with -fstack-protector-strong)")
    if not problems:
        print(f"{path}: DYNAMIC_BASE, NX_COMPAT, stack protector")
    return problems


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "exports":
            problems = check_exports(argv[2])
        elif len(argv) >= 3 and argv[1] == "imports":
            problems = [p for path in argv[2:] for p in check_imports(path)]
        elif len(argv) >= 3 and argv[1] == "hardening":
            problems = [p for path in argv[2:] for p in check_hardening(path)]
        elif len(argv) == 6 and argv[1] == "version":
            problems = check_version(*argv[2:])
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    except (OSError, pefile.PEFormatError) as e:
        problems = [str(e)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
