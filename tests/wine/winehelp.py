"""A private Wine prefix for one test: a light clone of the template prefix."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def ended_before_start(status, out):
    """True for a run of a Windows program that Wine ended before it started.

    None of the programs that the tests run under Wine ends with status 1 before
    it has written something (wingload writes its banner first), and 1 is the
    status Wine gives a process that it ends itself. That was seen now and then
    in full runs on a loaded machine, with no word from Wine even under
    WINEDEBUG=err+all; the next run in the same prefix went normally. Callers
    make such a run once more (say_run_again) and take the second as it is."""
    return status == 1 and not out


def say_run_again(what, err=b""):
    print("wine: %s ended with status 1 before its first output%s; run again"
          % (what, ", stderr %r" % err[-2000:] if err else ""), file=sys.stderr)


def wine_defaults():
    """The variables of wine.env, the Wine environment the tests share."""
    with open(os.path.join(HERE, "wine.env")) as f:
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
        subprocess.run([os.path.join(HERE, "clone"), self.template, self.path], check=True)
        # Start the prefix's server and background services now, with nothing of
        # ours as their output: services started by a later run would inherit its
        # pipes and keep them open for seconds after the program ended.
        subprocess.run(["wineserver", "-p"], env=self.env(), check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env(), stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(HERE, "remove-server-dir"), self.path])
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
        this prefix's environment unless env is given; a run that Wine ended
        before it started is made once more (ended_before_start)."""
        kwargs.setdefault("env", self.env())
        result = subprocess.run(command, capture_output=True, **kwargs)
        if ended_before_start(result.returncode, result.stdout):
            say_run_again(" ".join(command[1:]), result.stderr)
            result = subprocess.run(command, capture_output=True, **kwargs)
        if check:
            result.check_returncode()
        return result
