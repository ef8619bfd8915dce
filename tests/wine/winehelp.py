"""A private Wine prefix for one test: a light clone of the template prefix."""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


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
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(WINEPREFIX=self.path, WINEDEBUG=env.get("WINEDEBUG", "-all"),
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        if extra:
            env.update(extra)
        return env

    def dosdevice(self, name):
        """Path of a DOS device link in this prefix, such as com5."""
        return os.path.join(self.path, "dosdevices", name.lower())

    def reg_add(self, key, value, data):
        """Writes one string value below HKEY_LOCAL_MACHINE."""
        subprocess.run(["wine", "reg", "add", "HKLM\\" + key, "/v", value, "/d", data, "/f"],
                       env=self.env(), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def command(self, exe, *args):
        return ["wine", exe, *args]
