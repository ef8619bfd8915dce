"""What the Python tests share, one module for each helper.

The tests import it as the package `support`: ctest runs each Python test with
tests/ on PYTHONPATH (WINGLOAD_PYTHON in tests/CMakeLists.txt), scripts/faults
and scripts/bench set it too, and a test run by hand takes `PYTHONPATH=tests`.

- build:   a build tree's USB ids and programs (its wingload-build.json)
- texts:   what wingload prints: banner, usage, messages, expected output
- sim:     a running voltwing-sim (Simulator), the fast device's options and
           the reader of its transcript (read_transcript, Event)
- image:   the test image and the check of what the simulator flashed
- records: the bootloader's records, as bytes and as flash file lines
- sysfs:   a device tree of ports, as a kernel publishes it, and its walk
- wine:    Wine prefixes, the retry rule for a run Wine ended, registry keys
- ports:   a process that holds a port, as another program would
- several: several devices and runs at once, each device its own flash file
- e2e:     the end-to-end runner: devices, wingload runs, scenario checks, what
           happens during a run (During and its kinds)
- checks:  how a harness reports to ctest (report, summary, skipped, run_harness),
           and running wingload as the user nobody
"""
