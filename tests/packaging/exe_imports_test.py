"""The Windows wingload.exe imports only the system DLLs a console program needs.

usage: exe_imports_test.py OBJDUMP EXE [DLL...]
The DLLs after EXE are allowed beside the common ones (wingload-station.exe:
Winsock, for its status page).
"""
import re
import subprocess
import sys

from support.checks import fail, passed, run_harness

# Windows' own DLLs that the console program uses: the kernel, the registry
# (advapi32), the C runtime (msvcrt) and ntdll, which every process has loaded
# anyway. Anything else fails: a MinGW runtime DLL (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1) means the static link failed and the .exe would not start on
# a machine without MinGW; a system DLL of the window system (user32, gdi32, or
# winmm, shell32, ole32, setupapi, which load user32) costs every start its set-up:
# tens of milliseconds under Wine (docs/benchmarks.md, "Why it is built this way").
ALLOWED_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"}


def main():
    objdump, exe = sys.argv[1:3]
    allowed = ALLOWED_DLLS | {name.lower() for name in sys.argv[3:]}
    result = subprocess.run([objdump, "-p", exe], capture_output=True, text=True)
    if result.returncode != 0:
        fail("objdump -p %s: %s" % (exe, result.stderr))
    dlls = re.findall(r"DLL Name: (\S+)", result.stdout)
    if not dlls:
        fail("no imports found in %s: objdump output not understood" % exe)
    unexpected = [d for d in dlls if d.lower() not in allowed]
    print("imports:", " ".join(dlls))
    if unexpected:
        fail("%s imports DLLs beyond %s: %s" %
             (exe, " ".join(sorted(allowed)), " ".join(unexpected)))
    if "kernel32.dll" not in (d.lower() for d in dlls):
        fail("KERNEL32.dll missing from the imports: objdump output not understood")
    return passed("%s imports only allowed DLLs" % exe)


if __name__ == "__main__":
    run_harness(main)
