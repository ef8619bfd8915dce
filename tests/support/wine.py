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
import threading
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
        self._reg(["add", "HKLM\\" + key, "/v", value, "/d", data, "/f"])

    def reg_add_all(self, values):
        """Writes (key, value, data) string values below HKEY_LOCAL_MACHINE, all in
        one run of reg.exe (a .reg file imported), which costs what one reg_add does."""
        keys = {}
        for key, value, data in values:
            keys.setdefault(key, []).append((value, data))
        lines = ["REGEDIT4", ""]
        for key, pairs in keys.items():
            lines.append("[HKEY_LOCAL_MACHINE\\%s]" % key)
            lines += ['"%s"="%s"' % pair for pair in pairs]
            lines.append("")
        path = os.path.join(self.dir, "keys.reg")
        with open(path, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        self._reg(["import", "Z:" + path.replace("/", "\\")])

    def _reg(self, arguments):
        # On a busy machine reg.exe now and then ends with status 1 and no word
        # while the prefix's services are still starting; the call is repeated.
        command = ["wine", "reg"] + arguments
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
                    print("reg: done at attempt %d after %s" % (attempt + 1, "; ".join(said)),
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


def instance_name(index):
    """The USB instance key of device number index. Wine enumerates subkeys in
    the order of their names and wingload.exe lists a key's instances in the
    reverse of that order, so these names sort the other way round: wingload.exe
    lists the devices in their order, as the native build does (there the tty
    names follow the simulators' process ids)."""
    return "sim%02d" % (99 - index)


def device_ports(ids, index=0):
    """The COM port of each product id of device number index: device 0 has COM6
    for the bootloader, COM5 for the main firmware and COM7 for the alternate main
    firmware; device n the ports from COM(10 + 3n) in the same order."""
    first = 5 if index == 0 else 10 + 3 * index
    return ((ids.bootloader, "COM%d" % (first + 1)), (ids.main, "COM%d" % first),
            (ids.alt_main, "COM%d" % (first + 2)))


def location(index, elsewhere=False):
    """The LocationInformation of device number index; elsewhere: that of another
    port, where its bootloader is handed in when it does not come back at its own."""
    return "Port_#%04d.Hub_#%04d" % (index + 1, 2 if elsewhere else 1)


# Under the "both" layout the FTDIBUS record of the main firmware names this
# port, a line that never answers.
FTDIBUS_MAIN_PORT = "COM8"


def add_device_keys(prefix, ids, layout="usb", count=1, located=True, elsewhere=()):
    """Registry keys of the three product ids of count devices at their
    device_ports. "usb": under Enum\\USB, as Windows' own driver records them;
    "ftdibus": as the vendor's driver does, the USB key without a port and the
    port under Enum\\FTDIBUS (channel A); "both": the USB keys' ports, and FTDIBUS
    records too, the main firmware's of a silent port (silent_ports) that the
    updater must not use. located: each USB instance key carries the device's
    LocationInformation, the bootloader's another one for the devices whose
    numbers are in elsewhere; otherwise no key has one."""
    values = []
    for index in range(count):
        instance = instance_name(index)
        for pid, com in device_ports(ids, index):
            usb = usb_key(ids, pid, instance)
            ftdibus = ("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_%s+PID_%s+%sA\\0000"
                       % (ids.vendor.upper(), pid.upper(), instance.upper()))
            if layout == "ftdibus":
                values.append((usb, "Service", "FTDIBUS"))
                values.append((ftdibus + "\\Device Parameters", "PortName", com))
            else:
                values.append((usb + "\\Device Parameters", "PortName", com))
            if layout == "both":
                main = index == 0 and pid == ids.main
                values.append((ftdibus + "\\Device Parameters", "PortName",
                               FTDIBUS_MAIN_PORT if main else com))
            if located:
                values.append((usb, "LocationInformation",
                               location(index, pid == ids.bootloader and index in elsewhere)))
    prefix.reg_add_all(values)


def silent_ports(prefix):
    """Links the port that only the FTDIBUS records name to a line that never
    answers; returns the descriptors to close afterwards."""
    master, slave = pty.openpty()
    os.symlink(os.ttyname(slave), prefix.dosdevice(FTDIBUS_MAIN_PORT))
    return master, slave


def device_map_program(win_tree):
    """The serial device map's keeper of a Windows build tree (SerialDeviceMap)."""
    return os.path.join(win_tree, "tests", "support", "serial_device_map.exe")


class SerialDeviceMap:
    """A prefix's serial device map (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM) kept as
    Windows' port drivers keep it: each watched COM port is listed there while
    its dosdevices link exists, as the simulator makes it at each plug-in and
    removes it at each unplug. Wine lists only the ports it found at its start,
    and the station takes a port's presence from that map. A thread looks at the
    links every POLL seconds and has the program serial_device_map.exe, running
    in the prefix, write each change. Context manager; watch() adds ports."""

    POLL = 0.02

    def __init__(self, prefix, program):
        self.prefix, self.program = prefix, program
        self.ports = set()
        self.listed = set()
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.proc = None
        self.thread = None
        self.error = None

    def __enter__(self):
        def start():
            proc = subprocess.Popen(self.prefix.command(self.program), env=self.prefix.env(),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            first = proc.stdout.readline()
            if first != b"ready\n" and first != b"ready\r\n":
                proc.kill()
                proc.wait()
                return (proc.returncode, first, None)
            return (0, first, proc)
        status, said, self.proc = run_once_more(start, "serial_device_map")
        if self.proc is None:
            raise RuntimeError("serial_device_map did not start: status %d, said %r"
                               % (status, said))
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        if self.error and not exc[0]:
            raise self.error
        return False

    def watch(self, ports):
        with self.lock:
            self.ports.update(ports)

    def _tell(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if answer != b"ok":
            raise RuntimeError("serial_device_map %s: %r" % (line, answer))

    def _follow(self):
        try:
            self._follow_links()
        except (OSError, RuntimeError) as e:
            self.error = RuntimeError("the serial device map stopped: %s" % e)

    def _follow_links(self):
        while not self.stopped.is_set():
            with self.lock:
                ports = set(self.ports)
            for port in sorted(ports):
                there = os.path.lexists(self.prefix.dosdevice(port))
                if there != (port in self.listed):
                    self._tell(("+" if there else "-") + port)
                    (self.listed.add if there else self.listed.discard)(port)
            self.stopped.wait(self.POLL)


def main(argv):
    if not argv:
        print("usage: python3 -m support.wine EXE [ARG...]", file=sys.stderr)
        return 2
    with WinePrefix() as prefix:
        return prefix.passed_through(prefix.command(*argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
