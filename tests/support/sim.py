"""A running voltwing-sim: its command line, the lines it says on standard
output (a port plugged in, "image", "stop"), what it said on standard error,
and the reader of its transcript (--log)."""
import os
import subprocess
import termios
import threading
import time

# A device that re-enumerates quickly and erases at once, for the updates of the tests.
FAST = ["--reenum-ms", "300", "--erase-ms", "0"]


class SimulatorError(AssertionError):
    pass


class Event:
    """One line of a transcript: its time (seconds, CLOCK_MONOTONIC), the event's
    word ("rx", "tx", "plug", "unplug", "fault", "image", "stop") and the rest
    of the line after it."""

    def __init__(self, line):
        stamp, _, event = line.partition(" ")
        self.line = line
        self.time = float(stamp)
        self.kind, _, self.rest = event.partition(" ")

    @property
    def received(self):
        return self.kind == "rx"

    def plug(self, mode):
        """Whether this is a plug-in as mode ("main" or "boot")."""
        return self.kind == "plug" and self.rest.startswith(mode + " ")

    def command(self, text):
        """Whether this is a received command that begins with text (as the
        transcript quotes it: 'tbi\\n' for "tbi" and its line feed)."""
        return self.received and self.rest.startswith('cmd "' + text)

    def record(self, kind=None):
        """Whether this is a received complete record (of type kind, "E" or "D")."""
        return self.received and self.rest.startswith("record " + (kind + " " if kind else ""))

    def reply(self, text):
        """Whether this is a reply sent, exactly text (quoted as the transcript does)."""
        return self.kind == "tx" and self.rest == '"%s"' % text

    def field(self, name):
        """A record's name=value field as text ("addr", "len", "k", "first"), or None."""
        for word in self.rest.split(" "):
            key, eq, value = word.partition("=")
            if eq and key == name:
                return value
        return None

    def __repr__(self):
        return repr(self.line)


def read_transcript(text):
    """The events of a transcript's text, in order."""
    return [Event(line) for line in text.splitlines() if line]


def received(events):
    """The events of what the device received."""
    return [event for event in events if event.received]


def first_time(events, match):
    """The time of the first event for which match(event) holds, or None."""
    for event in events:
        if match(event):
            return event.time
    return None


def send_line(port, data):
    """Writes data to the simulator's port with the line settings it takes bytes
    at (115200 baud, 8N1, raw), as an updater would, and closes the port."""
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        os.write(fd, data)
        termios.tcdrain(fd)
    finally:
        os.close(fd)


def stop_process(proc, timeout):
    """Asks proc to end, and kills it if it has not within timeout seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Simulator:
    """voltwing-sim started with args (and --log, --image when given). Every line
    it says is kept; wait_for looks through all of them, next_line reads them in
    order. Use as a context manager, or call stop()."""

    def __init__(self, program, args=(), log=None, image=None, env=None):
        self.log, self.image = log, image
        command = [program] + list(args)
        if log:
            command += ["--log", log]
        if image:
            command += ["--image", image]
        self.command = command
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.said = []
        self.read = 0  # lines of said that next_line has given
        self.ended = False
        self.errors = []
        self.changed = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()
        self.err_reader = threading.Thread(target=self._pump_errors, daemon=True)
        self.err_reader.start()

    def _pump(self):
        try:
            for line in self.proc.stdout:
                with self.changed:
                    self.said.append(line.rstrip("\n"))
                    self.changed.notify_all()
        except (ValueError, OSError):
            pass
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def _pump_errors(self):
        try:
            self.errors.append(self.proc.stderr.read())
        except (ValueError, OSError):
            pass

    def _wait(self, ready, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not ready():
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    return ready()
                self.changed.wait(left)
            return True

    def wait_for(self, word, count=1, timeout=30):
        """Waits until count lines in all began with word; returns the rest of the
        last such line (for "main" and "boot", the port's name)."""
        def found():
            return [line for line in self.said if line.split(" ")[0] == word]
        if not self._wait(lambda: len(found()) >= count, timeout):
            raise SimulatorError("the simulator never said %r %d times; it said %r"
                                 % (word, count, self.said))
        return found()[count - 1].partition(" ")[2]

    def next_line(self, timeout=5.0):
        """The next line said, or None when none comes in time or the output ends."""
        if not self._wait(lambda: self.read < len(self.said), timeout):
            return None
        self.read += 1
        return self.said[self.read - 1]

    def plugged(self, mode, timeout=5.0):
        """The next line must be "<mode> PORT"; returns PORT."""
        line = self.next_line(timeout)
        if line is None or not line.startswith(mode + " "):
            raise SimulatorError("expected a %s plug-in, got %r" % (mode, line))
        return line.split(" ", 1)[1]

    def finished(self, timeout):
        """Waits up to timeout seconds for the simulator to end by itself (after
        "tbx\\n" it writes its image and exits); True if it has."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return False
        return True

    def wait(self, timeout=5.0):
        """Waits for the simulator to end; returns its exit status."""
        return self.proc.wait(timeout)

    def error_output(self):
        """What it said on standard error, once it has ended."""
        self.err_reader.join(timeout=5)
        return "".join(self.errors)

    def transcript(self):
        """The --log file as written so far."""
        with open(self.log, encoding="latin-1") as f:
            return f.read()

    def events(self):
        """The --log file's events so far (read_transcript)."""
        return read_transcript(self.transcript())

    def stop(self, timeout=5):
        """Stops the simulator; returns what it said on standard error."""
        stop_process(self.proc, timeout)
        self.proc.stdout.close()
        return self.error_output()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
