"""The Windows wingload.exe imports only DLLs that every Windows system has.

usage: check_imports.py OBJDUMP EXE
"""
import re
import subprocess
import sys

from packaging_common import fail

# Windows' own DLLs; a MinGW runtime DLL (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) means the static link failed and the .exe would not start
# on a machine without MinGW.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "winmm.dll",
    "ws2_32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll",
    "ntdll.dll", "ucrtbase.dll", "bcrypt.dll", "gdi32.dll",
}


def main():
    objdump, exe = sys.argv[1:3]
    result = subprocess.run([objdump, "-p", exe], capture_output=True, text=True)
    if result.returncode != 0:
        fail("objdump -p %s: %s" % (exe, result.stderr))
    dlls = re.findall(r"DLL Name: (\S+)", result.stdout)
    if not dlls:
        fail("no imports found in %s: objdump output not understood" % exe)
    foreign = [d for d in dlls
               if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
    print("imports:", " ".join(dlls))
    if foreign:
        fail("%s needs DLLs that Windows does not have: %s" % (exe, " ".join(foreign)))
    if "kernel32.dll" not in (d.lower() for d in dlls):
        fail("KERNEL32.dll missing from the imports: objdump output not understood")


if __name__ == "__main__":
    main()
