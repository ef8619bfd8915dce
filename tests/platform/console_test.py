"""The console on a real terminal with job control: wingload run by a small
shell of this script's own, in a session whose controlling terminal is a
pseudo-terminal, against voltwing-sim.

Usage: console_test.py WINGLOAD VOLTWING_SIM FLASH_FILE

Cases:
  - keys typed before the wait for the bootloader do not end it; a key typed
    during the wait does;
  - a run in the background leaves the terminal alone, tests no key, and runs
    to its end;
  - a stopped run gives the terminal back as it was; continued in the
    foreground it takes it again, continued in the background it leaves it;
  - started by a shell that ignores the ending signals (trap ''), Ctrl+C,
    Ctrl+\\, a hang-up and SIGTERM during the wait and the writes end nothing:
    the update completes; a signal that is not ignored still ends the run and
    gives the terminal back.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

from support.records import record_line
from support.checks import run_harness, summary

KEY_MODE_BITS = termios.ICANON | termios.ECHO
WAIT = b"waiting for bootloader"
WRITING = b"writing."
COMPLETE = b"flash complete!!!\n"
CTRL_C = b"\x03"
CTRL_BACKSLASH = b"\x1c"


def line_editing(fd):
    """True when the terminal has line editing and echo, as a shell leaves it."""
    return termios.tcgetattr(fd)[3] & KEY_MODE_BITS == KEY_MODE_BITS


class Shell:
    """Runs in the session leader: starts wingload as a job of its own process
    group, in the foreground or the background of the terminal, and stops and
    continues it as a shell does."""

    def __init__(self, exe, flash, sysfs, log):
        self.exe, self.flash, self.sysfs, self.log = exe, flash, sysfs, log
        # Like a shell: changing the foreground does not stop the shell itself.
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        self.pid = None
        self.exited = False
        self.status = None

    def start(self, foreground, trap=None):
        """trap: the signals a real shell (sh) is told to ignore (trap '' ...)
        before it becomes wingload (exec), as a script that protects the update does."""
        out = os.open(self.log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        pid = os.fork()
        if pid == 0:
            # As a shell does, in the job as well as in the shell: no race with its start.
            os.setpgid(0, 0)
            if foreground:
                os.tcsetpgrp(0, os.getpgrp())
            for s in (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP):
                signal.signal(s, signal.SIG_DFL)
            os.dup2(out, 1)
            os.environ["WINGLOAD_SYSFS"] = self.sysfs
            if trap:
                os.execv("/bin/sh", ["sh", "-c", "trap '' %s; exec \"$0\" /f \"$1\"" % trap,
                                     self.exe, self.flash])
            os.execv(self.exe, [self.exe, "/f", self.flash])
        os.close(out)
        os.setpgid(pid, pid)
        self.pid = pid
        if foreground:
            os.tcsetpgrp(0, pid)

    def output(self):
        with open(self.log, "rb") as f:
            return f.read()

    def wait_output(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while text not in self.output():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def wait_state(self, seconds):
        """'exited', 'stopped' or 'running' after up to seconds."""
        if self.exited:
            return "exited"
        deadline = time.monotonic() + seconds
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG | os.WUNTRACED)
            if pid and os.WIFSTOPPED(status):
                return "stopped"
            if pid:
                self.exited = True
                self.status = status
                return "exited"
            if time.monotonic() > deadline:
                return "running"
            time.sleep(0.05)

    def take_terminal_back(self):
        os.tcsetpgrp(0, os.getpgrp())

    def continue_job(self, foreground):
        if foreground:
            os.tcsetpgrp(0, self.pid)
        os.killpg(self.pid, signal.SIGCONT)

    def end(self):
        if self.exited:
            return "exited"
        try:
            os.killpg(self.pid, signal.SIGTERM)
            os.killpg(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        return self.wait_state(10)


def type_keys(keys):
    """Asks the parent to type keys on the terminal, and waits until it has."""
    os.write(REQUESTS, b"type " + keys.hex().encode() + b"\n")
    os.read(TYPED, 1)


def typed_before_the_wait(shell, check):
    shell.start(foreground=True)
    type_keys(b"\r\r")  # Enter pressed twice with the command
    check("the wait begins", shell.wait_output(WAIT))
    check("the terminal is in key mode", not line_editing(0))
    check("keys typed before the wait do not end it",
          shell.wait_state(4) == "running" and b"No bootloader found." not in shell.output())
    type_keys(b"x")
    check("a key during the wait ends it", shell.wait_state(8) == "exited"
          and shell.output().endswith(b"No bootloader found.\n"))
    check("the terminal is given back", line_editing(0))


def key_in_the_background(shell, check):
    shell.start(foreground=False)
    check("a run in the background goes on to the wait", shell.wait_output(WAIT))
    check("the terminal is left alone", line_editing(0))
    type_keys(b"x")
    check("a key typed for the shell does not end the wait", shell.wait_state(4) == "running")
    shell.end()


def background_update(shell, check):
    shell.start(foreground=False)
    check("a run in the background is not stopped and runs to its end",
          shell.wait_state(30) == "exited" and shell.output().endswith(b"flash complete!!!\n"))
    check("the terminal is left alone", line_editing(0))


def stopped_and_continued(shell, check):
    shell.start(foreground=True)
    check("the wait begins", shell.wait_output(WAIT))
    check("the terminal is in key mode", not line_editing(0))
    os.killpg(shell.pid, signal.SIGTSTP)  # Ctrl+Z
    check("Ctrl+Z stops the run", shell.wait_state(5) == "stopped")
    shell.take_terminal_back()
    check("the stopped run gave the terminal back", line_editing(0))
    shell.continue_job(foreground=True)  # fg
    time.sleep(0.5)
    check("continued in the foreground it takes the terminal again", not line_editing(0))
    os.killpg(shell.pid, signal.SIGTSTP)
    check("stopped again", shell.wait_state(5) == "stopped")
    shell.take_terminal_back()
    shell.continue_job(foreground=False)  # bg
    time.sleep(0.5)
    check("continued in the background it leaves the terminal alone", line_editing(0))
    check("and it keeps waiting", shell.wait_state(1) == "running")
    check("ended, it leaves the terminal as it was", shell.end() == "exited" and line_editing(0))


def long_update(shell):
    """A flash file of many small records, so that the writes last some seconds."""
    path = os.path.join(os.path.dirname(shell.log), "long.flash")
    with open(path, "wb") as f:
        f.write(b"2.01.0000\n" + record_line("E", 0))
        for i in range(50):
            f.write(record_line("D", 16 * i, bytes(range(16))))
    shell.flash = path


def ended_normally(shell):
    return shell.status is not None and os.WIFEXITED(shell.status) and \
        os.WEXITSTATUS(shell.status) == 1 and shell.output().endswith(COMPLETE)


def protected_update(shell, check):
    long_update(shell)
    shell.start(foreground=True, trap="INT HUP TERM QUIT")
    check("the wait begins", shell.wait_output(WAIT))
    check("the terminal is in key mode", not line_editing(0))
    type_keys(CTRL_C)
    check("the writes begin", shell.wait_output(WRITING))
    type_keys(CTRL_C + CTRL_BACKSLASH)
    for s in (signal.SIGHUP, signal.SIGTERM):
        os.killpg(shell.pid, s)
    check("the writes go on", shell.wait_state(0.5) == "running"
          and COMPLETE not in shell.output())
    check("the update completes", shell.wait_state(60) == "exited" and ended_normally(shell))
    check("the terminal is given back", line_editing(0))


def hang_up_ignored(shell, check):
    long_update(shell)
    shell.start(foreground=True, trap="HUP")
    check("the writes begin", shell.wait_output(WRITING))
    os.killpg(shell.pid, signal.SIGHUP)
    check("a hang-up does not end the writes", shell.wait_state(0.5) == "running")
    type_keys(CTRL_C)
    check("Ctrl+C still ends the run", shell.wait_state(5) == "exited"
          and os.WIFSIGNALED(shell.status) and os.WTERMSIG(shell.status) == signal.SIGINT)
    check("and gives the terminal back", line_editing(0))


# (name, simulator options, case)
CASES = [
    ("typed-before-the-wait", ["--fault", "never-boot"], typed_before_the_wait),
    ("key-in-the-background", ["--fault", "never-boot"], key_in_the_background),
    ("background-update", ["--start", "boot"], background_update),
    ("stopped-and-continued", ["--fault", "never-boot"], stopped_and_continued),
    ("protected-update", [], protected_update),
    ("hang-up-ignored", [], hang_up_ignored),
]


def run_case(exe, sim, flash, work, sim_options, case):
    """Runs one case with a shell in a new session on a pseudo-terminal; returns
    its failures."""
    sysfs = os.path.join(work, "sys")
    device = subprocess.Popen([sim, "--sysfs", sysfs, "--reenum-ms", "300", "--erase-ms", "0"]
                              + sim_options, stdout=subprocess.PIPE)
    device.stdout.readline()
    global REQUESTS, TYPED
    requests, REQUESTS = os.pipe()
    TYPED, typed = os.pipe()
    results, report = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        os.close(requests)
        os.close(typed)
        os.close(results)
        failures = []

        def check(what, ok):
            if not ok:
                failures.append(what)

        shell = Shell(exe, flash, sysfs, os.path.join(work, "out"))
        try:
            case(shell, check)
        except Exception as e:  # noqa: BLE001 (reported as a failure of the case)
            failures.append("raised %r" % e)
        finally:
            if shell.pid:
                shell.end()
        os.write(report, b"done " + "; ".join(failures).encode() + b"\n" + shell.output()[-300:])
        os._exit(0)
    for fd in (REQUESTS, TYPED, report):
        os.close(fd)
    # Reads the terminal's output (so nothing blocks on it) and types what is asked.
    pending = terminal = b""
    while True:
        ready, _, _ = select.select([master, requests], [], [], 60)
        if not ready:
            break
        if master in ready:
            try:
                terminal += os.read(master, 4096)
            except OSError:
                pass
        if requests in ready:
            chunk = os.read(requests, 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                os.write(master, bytes.fromhex(line.split()[1].decode()))
                os.write(typed, b"k")
    os.waitpid(pid, 0)
    text = b""
    while True:
        chunk = os.read(results, 4096)
        if not chunk:
            break
        text += chunk
    for fd in (master, requests, typed, results):
        os.close(fd)
    device.terminate()
    device.wait()
    failures, _, output = text.decode("latin-1").partition("\n")
    if not failures.startswith("done "):
        return "the shell ended early: terminal %r" % terminal[-2000:], output
    return failures[5:], output


def main():
    exe, sim, flash = (os.path.abspath(a) for a in sys.argv[1:4])
    bad = 0
    for name, sim_options, case in CASES:
        with tempfile.TemporaryDirectory(prefix="wingload-console-") as work:
            failures, output = run_case(exe, sim, flash, work, sim_options, case)
        if failures:
            bad += 1
            print("FAIL %s: %s\n  output %r" % (name, failures, output))
        else:
            print("ok   %s" % name)
    return summary(len(CASES) - bad, bad)


if __name__ == "__main__":
    run_harness(main)
