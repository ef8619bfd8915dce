"""Windows programs under Wine: a private prefix for each test (a light clone
of the template prefix), the one rule for a run that Wine ended before it
started, and the registry keys that record the device's ports.

As a program: `python3 -m support.wine EXE ARG...` runs EXE in a fresh clone
of the template named by WINGLOAD_WINE_TEMPLATE, its output passed through,
and exits with its status (tests/wine/run)."""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time

WINE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "wine")


def ended_before_start(status, out):
    """True for a run of a Windows program that Wine ended before it started.

    None of the programs that the tests run under Wine ends with status 1 before
    it has written something (wingload writes its banner first), and 1 is the
    status Wine gives a process that it ends itself. That was seen now and then
    in full runs on a loaded machine, with no word from Wine even under
    WINEDEBUG=err+all; the next run in the same prefix went normally. So such a
    run is made once more (run_once_more), and the second is taken as it is."""
    return status == 1 and not out


def run_once_more(run, what):
    """run() -> (status, standard output, anything else); made a second time when
    Wine ended the first before it started. Returns the run that counts."""
    result = run()
    if ended_before_start(result[0], result[1]):
        err = result[2] if len(result) > 2 and isinstance(result[2], bytes) else b""
        print("wine: %s ended with status 1 before its first output%s; run again"
              % (what, ", stderr %r" % err[-2000:] if err else ""), file=sys.stderr)
        result = run()
    return result


def wine_defaults():
    """The variables of tests/wine/wine.env, the Wine environment the tests share."""
    with open(os.path.join(WINE_DIR, "wine.env")) as f:
        lines = [line.rstrip("\n") for line in f]
    return dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))


class WinePrefix:
    """Context manager: makes a clone (own registry and dosdevices), stops its
    wineserver and removes it at the end."""

    def __init__(self, template=None):
        self.template = template or os.environ["WINGLOAD_WINE_TEMPLATE"]
        self.dir = None
        self.path = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="wingload-wine-")
        self.path = os.path.join(self.dir, "prefix")
        subprocess.run([os.path.join(WINE_DIR, "clone"), self.template, self.path], check=True)
        # Start the prefix's server and background services now, with nothing of
        # ours as their output: services started by a later run would inherit its
        # pipes and keep them open for seconds after the program ended.
        subprocess.run(["wineserver", "-p"], env=self.env(), check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env(), stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(WINE_DIR, "remove-server-dir"), self.path])
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def env(self, extra=None):
        env = wine_defaults()
        env.update(os.environ, WINEPREFIX=self.path)
        if extra:
            env.update(extra)
        return env

    def dosdevice(self, name):
        """Path of a DOS device link in this prefix, such as com5."""
        return os.path.join(self.path, "dosdevices", name.lower())

    def reg_add(self, key, value, data):
        """Writes one string value below HKEY_LOCAL_MACHINE."""
        # On a busy machine reg.exe now and then ends with status 1 and no word
        # while the prefix's services are still starting; the write is repeated.
        command = ["wine", "reg", "add", "HKLM\\" + key, "/v", value, "/d", data, "/f"]
        said = []
        for attempt in range(3):
            if attempt:
                time.sleep(0.5)
            # Files, not pipes: a Wine process that reg.exe wakes may hold a pipe
            # open for seconds after reg.exe has ended.
            with tempfile.TemporaryFile() as out:
                status = subprocess.run(command, env=self.env({"WINEDEBUG": "err+all,fixme-all"}),
                                        stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT).returncode
                out.seek(0)
                text = out.read().decode("latin-1")
            if status == 0:
                if said:
                    print("reg add: done at attempt %d after %s" % (attempt + 1, "; ".join(said)),
                          file=sys.stderr)
                return
            said.append("status %d, said %r" % (status, text[-2000:]))
        raise RuntimeError("%s failed three times: %s" % (" ".join(command), "; ".join(said)))

    def command(self, exe, *args):
        return ["wine", exe, *args]

    def run(self, command, check=False, **kwargs):
        """subprocess.run of a Windows program under Wine, its output captured, in
        this prefix's environment unless env is given; run_once_more applies."""
        kwargs.setdefault("env", self.env())

        def once():
            result = subprocess.run(command, capture_output=True, **kwargs)
            return result.returncode, result.stdout, result.stderr, result

        result = run_once_more(once, " ".join(command[1:]))[3]
        if check:
            result.check_returncode()
        return result

    def passed_through(self, command):
        """Runs command with its standard output passed on to ours as it comes;
        run_once_more applies. Returns its status."""
        def once():
            proc = subprocess.Popen(command, env=self.env(), stdout=subprocess.PIPE)
            wrote = b""
            for chunk in iter(lambda: proc.stdout.read1(65536), b""):
                sys.stdout.buffer.write(chunk)
                sys.stdout.buffer.flush()
                wrote = wrote or chunk
            return proc.wait(), wrote

        return run_once_more(once, " ".join(command[1:]))[0]


def usb_key(ids, product, instance):
    """The key of one instance of a USB device below HKEY_LOCAL_MACHINE."""
    return "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%s&Pid_%s\\%s" % (
        ids.vendor, product, instance)


def device_ports(ids):
    """The COM port of each product id in the end-to-end tests: COM6 bootloader,
    COM5 main firmware, COM7 alternate main firmware."""
    return ((ids.bootloader, "COM6"), (ids.main, "COM5"), (ids.alt_main, "COM7"))


# Under the "both" layout the FTDIBUS record of the main firmware names this
# port, a line that never answers.
FTDIBUS_MAIN_PORT = "COM8"


def add_device_keys(prefix, ids, layout="usb"):
    """Registry keys of the three product ids at device_ports. "usb": under
    Enum\\USB, as Windows' own driver records them; "ftdibus": as the vendor's
    driver does, the USB key without a port and the port under Enum\\FTDIBUS
    (channel A); "both": the USB keys' ports, and FTDIBUS records too, the main
    firmware's of a silent port (silent_ports) that the updater must not use."""
    for pid, com in device_ports(ids):
        usb = usb_key(ids, pid, "sim1")
        ftdibus = ("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_%s+PID_%s+SIM1A\\0000"
                   % (ids.vendor.upper(), pid.upper()))
        if layout == "ftdibus":
            prefix.reg_add(usb, "Service", "FTDIBUS")
            prefix.reg_add(ftdibus + "\\Device Parameters", "PortName", com)
        else:
            prefix.reg_add(usb + "\\Device Parameters", "PortName", com)
        if layout == "both":
            prefix.reg_add(ftdibus + "\\Device Parameters", "PortName",
                           FTDIBUS_MAIN_PORT if pid == ids.main else com)


def silent_ports(prefix):
    """Links the port that only the FTDIBUS records name to a line that never
    answers; returns the descriptors to close afterwards."""
    master, slave = pty.openpty()
    os.symlink(os.ttyname(slave), prefix.dosdevice(FTDIBUS_MAIN_PORT))
    return master, slave


def main(argv):
    if not argv:
        print("usage: python3 -m support.wine EXE [ARG...]", file=sys.stderr)
        return 2
    with WinePrefix() as prefix:
        return prefix.passed_through(prefix.command(*argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
