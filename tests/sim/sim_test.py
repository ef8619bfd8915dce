"""voltwing-sim, driven through real pseudo-terminals and processes."""

import errno
import fcntl
import os
import random
import select
import signal
import struct
import subprocess
import sys
import termios
import time

from sim_case import TempDirCase, make_flash, read
from sim_port import Port

from support.build import current
from support.checks import run_harness, unittest_main
from support.records import hex_decode, record
from support.sim import Simulator, read_transcript
from support.sysfs import list_ports as sysfs_ports

BUILD = current()
IDS = BUILD.ids

MARKER = b"main code version : "
TRO = b"tro\r\n"


def tre(code):
    return b"tre %02X\r\n" % code


def start_sim(*args):
    return Simulator(BUILD.sim, args)


class MainFirmware(TempDirCase):
    def test_version_replies(self):
        # (options, what the "ati\n" reply must hold or lack)
        cases = [
            ([], MARKER + b"2.00.0000\r\n", None),
            (["--version", "3.14.0042"], MARKER + b"3.14.0042\r\n", None),
            (["--fault", "ati-no-marker"], b"2.00.0000", MARKER),
            (["--fault", "ati-short"], b"2.00.0000", MARKER),
        ]
        for args, present, absent in cases:
            with self.subTest(args=args), start_sim(*args) as sim, Port(sim.plugged("main")) as port:
                blank = port.exchange(b"\r\n")
                self.assertTrue(0 < len(blank) < 20, blank)
                reply = port.exchange(b"ati\n")
                self.assertIn(present, reply)
                lines = reply.split(b"\r\n")
                if absent is None:
                    self.assertEqual(len(lines), 3, reply)  # banner, version line, ""
                    self.assertGreater(len(lines[0]), 0)
                else:
                    self.assertNotIn(absent, reply)
                if "ati-short" in args:
                    self.assertLess(len(reply), 20)
                elif "ati-no-marker" in args:
                    self.assertGreaterEqual(len(reply), 20)

    def test_silent_at_wrong_line_settings(self):
        cases = {
            "9600 baud": dict(rate=termios.B9600),
            "38400 baud": dict(rate=termios.B38400),
            "cooked": dict(raw=False),
            # (Linux pseudo-terminals refuse 7 data bits and parity outright.)
            "two stop bits": dict(cflag_bits=termios.CS8 | termios.CSTOPB),
        }
        with start_sim("--start", "boot") as sim:
            name = sim.plugged("boot")
            for label, line in cases.items():
                with self.subTest(label), Port(name, **line) as port:
                    self.assertEqual(port.exchange(b"tbi\n"), b"")
            # The same port answers once the settings are right.
            with Port(name) as port:
                self.assertIn(b"bootloader", port.exchange(b"tbi\n"))

    def test_bytes_keep_the_settings_they_were_written_at(self):
        """Read late, after the updater that wrote them closed the port and a
        probe opened it at 38400 baud, bytes count at the settings they were
        written at; the probe's own bytes do not."""
        log = self.path("sim.log")
        with Simulator(BUILD.sim, ["--start", "boot"], log=log) as sim:
            name = sim.plugged("boot")
            with Port(name) as port:
                self.assertIn(b"bootloader", port.exchange(b"tbi\n"))
                os.kill(sim.proc.pid, signal.SIGSTOP)  # the simulator reads nothing now
                os.write(port.fd, b"tbi\n")
            with Port(name, rate=termios.B38400) as probe:
                os.kill(sim.proc.pid, signal.SIGCONT)
                ready, _, _ = select.select([probe.fd], [], [], 30)
                self.assertIn(b"bootloader", probe.read(0.3) if ready else b"")
                os.write(probe.fd, b"tbi\n")
                deadline = time.monotonic() + 30
                while not [e for e in sim.events() if e.rest.startswith("ignored")]:
                    self.assertLess(time.monotonic(), deadline, sim.transcript())
                    time.sleep(0.01)
        answered = [e.rest for e in read_transcript(open(log).read()) if e.received]
        self.assertEqual(answered, ['cmd "tbi\\n"', 'cmd "tbi\\n"',
                                    "ignored 4 bytes (rate is not 115200)"])

# A process that holds a port as wingload does: locked, and the terminal in
# exclusive mode.
HOLD_EXCLUSIVE = ("import fcntl,os,sys,termios,time\n"
                  "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
                  "fcntl.flock(fd,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
                  "fcntl.ioctl(fd,termios.TIOCEXCL)\n"
                  "print('held',flush=True)\n"
                  "time.sleep(60)\n")
TIOCGEXCL = 0x80045440  # Linux: _IOR('T', 0x40, int)


def exclusive(path):
    """True when the terminal at path is in exclusive mode; an open of our own
    that it refuses (as it does every user but root) counts as so."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno == errno.EBUSY:
            return True
        raise
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] != 0
    finally:
        os.close(fd)


class Plugging(TempDirCase):
    def test_unplug_and_replug_in_sysfs_and_links(self):
        sysfs, main_link, boot_link = self.path("sys"), self.path("com5"), self.path("com6")
        vid, boot_pid, alt_pid = IDS.vendor, IDS.bootloader, IDS.alt_main
        with start_sim("--sysfs", sysfs, "--main-link", main_link, "--boot-link", boot_link,
                       "--main-pid", alt_pid.upper(), "--reenum-ms", "300") as sim, \
                start_sim("--sysfs", sysfs, "--start", "boot") as other:
            other_port = other.plugged("boot")
            main = sim.plugged("main")
            self.assertEqual(sorted(sysfs_ports(sysfs)),
                             sorted([(vid, alt_pid, "00", main),
                                     (vid, boot_pid, "00", other_port)]))
            self.assertEqual(os.readlink(main_link), main)
            self.assertFalse(os.path.lexists(boot_link))

            with Port(main) as port:
                port.exchange(b"atx\n", idle=0.05)
                self.assertEqual(sim.next_line(), "unplugged")
                self.assertEqual(sysfs_ports(sysfs), [(vid, boot_pid, "00", other_port)])
                self.assertFalse(os.path.lexists(main_link))
                boot = sim.plugged("boot")
            self.assertEqual(sorted(sysfs_ports(sysfs)),
                             sorted([(vid, boot_pid, "00", boot),
                                     (vid, boot_pid, "00", other_port)]))
            self.assertEqual(os.readlink(boot_link), boot)

            with Port(boot) as port:
                os.write(port.fd, b"tbx\n")
                self.assertEqual(sim.wait(), 0)
            self.assertEqual(sim.next_line(), "unplugged")
            self.assertFalse(os.path.lexists(boot_link))
            self.assertEqual(sysfs_ports(sysfs), [(vid, boot_pid, "00", other_port)])
        self.assertEqual(os.listdir(os.path.join(sysfs, "class", "tty")), [])
        self.assertEqual(os.listdir(os.path.join(sysfs, "devices")), [])

    def test_exclusive_mode_goes_with_the_last_other_close(self):
        # The simulator's own descriptor would keep the mode past the holder's
        # end, killed before it could clear it; a real tty drops it at its last
        # close. Another opener's close while it holds the port leaves it.
        with start_sim() as sim:
            port = sim.wait_for("main")
            holder = subprocess.Popen([sys.executable, "-c", HOLD_EXCLUSIVE, port],
                                      stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "held")
                self.assertTrue(exclusive(port))
                time.sleep(0.1)
                self.assertTrue(exclusive(port))
            finally:
                holder.kill()
                holder.wait()
                holder.stdout.close()
            deadline = time.monotonic() + 2
            while exclusive(port) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertFalse(exclusive(port))

    def test_signals_clean_up(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                sysfs, link = self.path("sys-%d" % sig), self.path("link-%d" % sig)
                with start_sim("--sysfs", sysfs, "--main-link", link) as sim:
                    sim.plugged("main")
                    self.assertEqual(len(sysfs_ports(sysfs)), 1)
                    sim.proc.send_signal(sig)
                    self.assertEqual(sim.wait(), 0)
                self.assertEqual(sysfs_ports(sysfs), [])
                self.assertEqual(os.listdir(os.path.join(sysfs, "devices")), [])
                self.assertFalse(os.path.lexists(link))

    def test_hook_runs_while_the_port_is_open(self):
        # The hook records its arguments and whether the port could still be
        # opened: a harness attaches and detaches an emulated USB device in it.
        calls = self.path("calls")
        hook = self.path("hook.sh")
        with open(hook, "w") as f:
            f.write("#!/bin/sh\n"
                    "if (exec 3<>\"${3:-$2}\") 2>/dev/null; then open=open; else open=gone; fi\n"
                    "echo \"$* $open\" >> %s\n"
                    "echo noise\n" % calls)
        os.chmod(hook, 0o755)
        with start_sim("--hook", hook, "--reenum-ms", "50") as sim:
            main = sim.plugged("main")
            with Port(main) as port:
                os.write(port.fd, b"atx\n")
                self.assertEqual(sim.next_line(), "unplugged")
                boot = sim.plugged("boot")
            with Port(boot) as port:
                os.write(port.fd, b"tbx\n")
                self.assertEqual(sim.wait(), 0)
            self.assertEqual(sim.next_line(), "unplugged")
        self.assertEqual(read(calls).decode().splitlines(),
                         ["plug main %s open" % main, "unplug %s open" % main,
                          "plug boot %s open" % boot, "unplug %s open" % boot])

    def test_failing_hook_stops_the_plug_in(self):
        sysfs = self.path("sys")
        with start_sim("--sysfs", sysfs, "--hook", "/bin/false") as sim:
            self.assertEqual(sim.wait(), 1)
        self.assertEqual(sysfs_ports(sysfs), [])

    def test_never_boot(self):
        sysfs = self.path("sys")
        with start_sim("--sysfs", sysfs, "--reenum-ms", "50", "--fault", "never-boot") as sim:
            with Port(sim.plugged("main")) as port:
                os.write(port.fd, b"atx\n")
            self.assertEqual(sim.next_line(), "unplugged")
            self.assertIsNone(sim.next_line(timeout=0.5))
            self.assertEqual(sysfs_ports(sysfs), [])
            self.assertIsNone(sim.proc.poll())

    def test_stay_runs_the_new_version(self):
        image = self.path("image.bin")
        payload = b"\x00" * 40 + MARKER + b"2.01.0000\x00" + b"\x55" * 30
        with start_sim("--start", "boot", "--stay", "--erase-ms", "1", "--reenum-ms", "50",
                 "--image", image) as sim:
            with Port(sim.plugged("boot")) as port:
                self.assertEqual(port.exchange(record("E", 0), idle=0.1), TRO)
                self.assertEqual(port.exchange(record("D", 0, payload), idle=0.1), TRO)
                os.write(port.fd, b"tbx\n")
            self.assertEqual(sim.next_line(), "unplugged")
            with Port(sim.plugged("main")) as port:
                self.assertIn(MARKER + b"2.01.0000\r\n", port.exchange(b"ati\n"))
            self.assertEqual(read(image)[: len(payload)], payload)

    def test_bad_options(self):
        cases = [
            ["--start", "sideways"],
            ["--frobnicate", "1"],
            ["--erase-ms"],
            ["--erase-ms", "-1"],
            ["--record-ms", "soon"],
            ["--flash-size", "0"],
            ["--main-pid", "xyz"],
            ["--boot-pid", "10000"],
            ["--main-pid", IDS.bootloader],  # the bootloader's id
            ["--fault", "explode"],
            ["--fault", "record-code=0"],
            ["--fault", "record-code=2:zz"],
            ["--fault", "no-reply"],
            ["--fault", "ati-short=1"],
            ["--fault", "erase-code=0"],
            ["--fault", "forged-reply=ati"],
            ["--fault", "forged-reply=tbi:414"],
            ["--fault", "forged-reply=0:41"],
            ["--fault", "forged-reply=erase:41"],
            ["--fault", "forged-reply=1:4G"],
            ["stray"],
        ]
        for args in cases:
            with self.subTest(args=args), start_sim("--sysfs", self.path("sys"), *args) as sim:
                self.assertNotEqual(sim.wait(), 0)
                self.assertIn("voltwing-sim: ", sim.error_output())
                self.assertIsNone(sim.next_line())
        self.assertFalse(os.path.exists(self.path("sys")))


class Bootloader(TempDirCase):
    def test_record_checks_and_codes(self):
        # One session, in order: (what is sent, the reply).
        cases = [
            ("tbi", b"tbi\n", b"Voltwing 2.0 bootloader\r\n"),
            ("data before erase", record("D", 0, b"abc"), tre(0x04)),
            ("erase with payload", record("E", 0, b"x"), tre(0x02)),
            ("erase beyond flash", record("E", 0x1000), tre(0x03)),
            ("erase", record("E", 0), TRO),
            ("data", record("D", 0x10, b"hello"), TRO),
            ("empty data", record("D", 0x20), TRO),
            ("bad checksum", record("D", 0x10, b"hello", checksum_delta=1), tre(0x01)),
            ("last byte of flash", record("D", 0xFFF, b"z"), TRO),
            ("past the end", record("D", 0xFFE, b"zzz"), tre(0x03)),
            ("address beyond", record("D", 0xFFFFFFFF, b"z"), tre(0x03)),
            ("bad lead byte", b"\x00\x01\x02", tre(0x02)),
            ("unknown command", b"tbq\n", tre(0x02)),
            ("main-firmware command", b"ati\n", tre(0x02)),
        ]
        with start_sim("--start", "boot", "--flash-size", "4096", "--erase-ms", "5") as sim, \
                Port(sim.plugged("boot")) as port:
            for label, data, expected in cases:
                with self.subTest(label):
                    self.assertEqual(port.exchange(data, idle=0.15), expected)

    def test_incomplete_record_answered_after_silence(self):
        full = record("D", 0, b"0123456789")
        with start_sim("--start", "boot", "--erase-ms", "1") as sim, \
                Port(sim.plugged("boot")) as port:
            self.assertEqual(port.exchange(record("E", 0), idle=0.1), TRO)
            for cut in (1, 5, len(full) - 1):
                with self.subTest(cut=cut):
                    reply, first = port.timed_exchange(full[:cut], idle=0.3)
                    self.assertEqual(reply, tre(0x02))
                    self.assertGreaterEqual(first, 0.095)
            # A record that arrives in pieces with short gaps is one record.
            for piece in (full[:3], full[3:9]):
                os.write(port.fd, piece)
                time.sleep(0.02)
            self.assertEqual(port.exchange(full[9:], idle=0.15), TRO)

    def test_packed_file_gives_back_the_image(self):
        # Sent by hand, line by line, as the updater would; every reply within 50 ms.
        rng = random.Random(5)
        cases = [(0, 1024, 3000, False), (0x2345, 333, 2001, True), (0, 4390, 9000, False)]
        for address, size, length, crlf in cases:
            with self.subTest(address=address, size=size, crlf=crlf):
                image = bytes(rng.randrange(256) for _ in range(length))
                flash_file = make_flash(self, image, "2.01.0000", size, crlf, address)
                out, log = self.path("out.bin"), self.path("sim.log")
                with start_sim("--start", "boot", "--image", out, "--log", log, "--flash-size",
                         "65536", "--erase-ms", "20") as sim, \
                        Port(sim.plugged("boot")) as port:
                    lines = read(flash_file).decode().splitlines(True)
                    self.assertEqual(port.exchange(hex_decode(lines[1]), idle=0.1), TRO)
                    for line in lines[2:]:
                        os.write(port.fd, hex_decode(line))
                        self.assertEqual(port.read(0.05), TRO)
                    os.write(port.fd, b"tbx\n")
                    self.assertEqual(sim.wait(), 0)
                expected = b"\xff" * address + image
                expected += b"\xff" * (65536 - len(expected))
                self.assertEqual(read(out), expected)
                events = read_transcript(read(log).decode())
                self.assertEqual(sum(event.record("D") for event in events), len(lines) - 2)
                self.assertEqual(sum(event.reply("tro\\r\\n") for event in events),
                                 len(lines) - 1)


class Faults(TempDirCase):
    def session(self, *args):
        sim = start_sim("--start", "boot", "--erase-ms", "1", "--reenum-ms", "100", *args)
        return sim, Port(sim.plugged("boot"))

    def test_record_faults(self):
        # (fault, reply to the erase, replies to data records 1 to 3)
        bad = object()
        cases = [
            ("erase-code=1A", tre(0x1A), [tre(0x04)] * 3),
            ("record-code=2:33", TRO, [TRO, tre(0x33), TRO]),
            ("record-code=3", TRO, [TRO, TRO, tre(0x10)]),
            ("no-reply=2", TRO, [TRO, b"", TRO]),
            ("garbage-reply=1", TRO, [bad, TRO, TRO]),
            ("forged-reply=2:1b5D0d0A", TRO, [TRO, b"\x1b]\r\n", TRO]),
        ]
        for fault, erase_reply, replies in cases:
            with self.subTest(fault):
                sim, port = self.session("--fault", fault)
                with sim, port:
                    self.assertEqual(port.exchange(record("E", 0), idle=0.1), erase_reply)
                    for k, expected in enumerate(replies, 1):
                        reply = port.exchange(record("D", 16 * k, b"x" * 16), idle=0.1)
                        if expected is bad:
                            self.assertTrue(reply and not reply.startswith(b"tr"), reply)
                        else:
                            self.assertEqual(reply, expected, "record %d" % k)

    def test_tbi_silent(self):
        sim, port = self.session("--fault", "tbi-silent=2")
        with sim, port:
            replies = [port.exchange(b"tbi\n") for _ in range(3)]
            self.assertEqual(replies[:2], [b"", b""])
            self.assertIn(b"bootloader", replies[2])

    def test_slow_erase(self):
        # The reply comes after 3 silent reads of 100 ms, within the fourth.
        sim, port = self.session("--fault", "slow-erase=3")
        with sim, port:
            reply, first = port.timed_exchange(record("E", 0), idle=1.0)
            self.assertEqual(reply, TRO)
            self.assertGreaterEqual(first, 0.3)
            self.assertLess(first, 0.4)

    def test_unplug_at_keeps_the_flash_for_a_second_run(self):
        out = self.path("out.bin")
        sim, port = self.session("--fault", "unplug-at=2", "--image", out, "--flash-size", "64")
        with sim:
            with port:
                self.assertEqual(port.exchange(record("E", 0), idle=0.1), TRO)
                self.assertEqual(port.exchange(record("D", 0, b"first"), idle=0.1), TRO)
                self.assertEqual(port.exchange(record("D", 8, b"second"), idle=0.1), b"")
                self.assertEqual(sim.next_line(), "unplugged")
            with Port(sim.plugged("boot")) as port:
                # A new session: it wants an erase again, and the fault does not repeat.
                self.assertEqual(port.exchange(record("D", 0, b"x"), idle=0.1), tre(0x04))
                os.write(port.fd, b"tbx\n")
                self.assertEqual(sim.wait(), 0)
        self.assertEqual(read(out), b"first" + b"\xff" * 59)

    def test_unplug_in_erase_hangs_up_when_the_reply_is_due(self):
        sim, port = self.session("--fault", "unplug-in-erase", "--erase-ms", "300")
        with sim:
            with port:
                started = time.monotonic()
                os.write(port.fd, record("E", 0))
                self.assertEqual(sim.next_line(), "unplugged")
                self.assertGreaterEqual(time.monotonic() - started, 0.3)
                # Hung up: end of file or EIO, where a live line would have nothing yet.
                try:
                    hung_up = os.read(port.fd, 1) == b""
                except OSError as e:
                    hung_up = e.errno == errno.EIO
                self.assertTrue(hung_up)
            with Port(sim.plugged("boot")) as port:
                # Nothing was erased in the session it cut; the next erase is answered.
                self.assertEqual(port.exchange(record("D", 0, b"x"), idle=0.1), tre(0x04))
                self.assertEqual(port.exchange(record("E", 0), idle=0.5), TRO)


if __name__ == "__main__":
    run_harness(unittest_main)
