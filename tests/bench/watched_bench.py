"""wingload-station watched: its updates while ten clients ask its /status
once a second each (--http, as ten status pages do), against the same unwatched.

Usage: watched_bench.py --build NATIVE_BUILD

With the devices and flash file of station_bench.py, natively:
  1. per-record cycle of eight devices at once (the slowest device's median
     cycle), watched less unwatched;
  2. wall of 24 devices at once, started to ended, watched over unwatched.
Targets: 1 <= 1 ms, 2 <= 1.05.
"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_bench import RECORD_SIZE, RECORDS, Station  # noqa: E402

from support import build as trees  # noqa: E402
from support.checks import fail, report, run_harness  # noqa: E402
from support.image import test_image  # noqa: E402
from support.texts import FILE_VERSION  # noqa: E402

WATCHERS = 10


def main():
    parser = trees.driver_arguments(__doc__)
    args = parser.parse_args()
    station = Station(os.path.abspath(args.build))
    image = test_image(RECORDS * RECORD_SIZE)
    figures = {}
    with tempfile.TemporaryDirectory(prefix="wingload-watched-bench-") as top:
        flash = os.path.join(top, "station.flash")
        with open(flash + ".bin", "wb") as f:
            f.write(image)
        subprocess.run([station.pack, "--version", FILE_VERSION, "--record-size",
                        str(RECORD_SIZE), flash + ".bin", flash], check=True)
        runs = {}
        answered = {}
        for name, count, watchers in (("8", 8, 0), ("8 watched", 8, WATCHERS),
                                      ("24", 24, 0), ("24 watched", 24, WATCHERS)):
            runs[name] = station.update(os.path.join(top, name.replace(" ", "-")), flash, image,
                                        count, watchers)
            if runs[name] is None:
                fail("%s: an update did not complete" % name)
            if watchers and not getattr(station, "answered", 0):
                fail("%s: no client was answered" % name)
            answered[name] = getattr(station, "answered", 0)
    cycle = {k: max(statistics.median(c) for c in runs[k][1]) for k in ("8", "8 watched")}
    figures["cycle"] = cycle["8 watched"] - cycle["8"]
    figures["wall_ratio"] = runs["24 watched"][0] / runs["24"][0]
    print("%-52s %-9s %s" % ("figure", "target", "native"))
    print("%-52s %-9s %.2f ms" % ("   8 at once, slowest median record cycle", "", cycle["8"]))
    print("%-52s %-9s %.2f ms" % ("   the same, watched by %d clients" % WATCHERS, "",
                                  cycle["8 watched"]))
    print("%-52s %-9s %.3f ms" % ("1. watched less unwatched", "<= 1 ms", figures["cycle"]))
    print("%-52s %-9s %.2f s" % ("   24 at once, wall", "", runs["24"][0]))
    print("%-52s %-9s %.2f s" % ("   the same, watched by %d clients" % WATCHERS, "",
                                 runs["24 watched"][0]))
    print("%-52s %-9s %.4f" % ("2. watched / unwatched", "<= 1.05", figures["wall_ratio"]))
    print("%-52s %-9s %d, %d" % ("   answers to the clients (8, 24 watched)", "",
                                 answered["8 watched"], answered["24 watched"]))
    return report([("cycle within 1 ms", figures["cycle"] <= 1.0),
                   ("wall within 5 %", figures["wall_ratio"] <= 1.05)])


if __name__ == "__main__":
    run_harness(main)
