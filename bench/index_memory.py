#!/usr/bin/env python3
"""Peak memory of the desktop app while it builds its first index, beside its floor.

    bench/index_memory.py [BUILD_DIR] [--notes N] [--bytes N] [--brain DIR] [--before BIN]

Starts the desktop app under Xvfb (as bench/launch_bench.py does) with no index, over a
generated brain (made by make_brain, kept with --brain DIR), and reads its peak resident
memory (VmHWM) once the index is finished and the page has finished its start-up; the floor
is the same app's peak over a brain of 10 notes, measured the same way in the same run. The
test host beside the executable is measured over the large brain too. With --before BIN, an
earlier build's executable is measured the same way, turn about with this one.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import desktop_bench

HERE = os.path.dirname(os.path.abspath(__file__))


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def index_finished(home):
    """True once an index file is in place in either index folder and no build is under way."""
    for folder in (os.path.join(home, ".cache", "quillery", "search-index"),
                   os.path.join(home, ".local", "share", "quillery", "search-index")):
        if not os.path.isdir(folder):
            continue
        names = os.listdir(folder)
        if any(n.startswith("brain-") and n.endswith(".sqlite3") for n in names) and \
                not any(".rebuild" in n for n in names):
            return True
    return False


def measure(exe, brain, root, label, page=True, settle=3.0, limit=900.0):
    """Peak memory once the index is finished and, with `page`, once the page has finished its
    start-up (the desktop host's trace shows its last start-up call): on a loaded machine a
    small brain's index is done long before its page, which would leave the floor too low."""
    home = os.path.join(root, label)
    env = desktop_bench.app_env(home, brain)
    if page:
        env["QUILLERY_SMOKE"] = "1"
    started = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE if page else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    page_started = threading.Event()

    def read():
        for line in proc.stdout:
            if b"call get_pending_open" in line:
                page_started.set()

    if page:
        threading.Thread(target=read, daemon=True).start()
    else:
        page_started.set()
    built = None
    try:
        while built is None or not page_started.is_set():
            if proc.poll() is not None or time.monotonic() - started > limit:
                sys.exit("%s: no finished index or page" % label)
            if built is None and index_finished(home):
                built = time.monotonic() - started
            time.sleep(0.05)
        time.sleep(settle)  # what the page asks for after start-up
        return peak_mb(proc.pid), built
    finally:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    o = desktop_bench.parse_args(__doc__, {"build": os.path.join(HERE, "..", "build"), "notes": 100000,
                                           "bytes": 300_000_000, "brain": None, "before": None},
                                 numbers=("notes", "bytes"), paths=("brain", "before"))
    desktop_bench.under_xvfb(__file__, "QUILLERY_MEMORY_INNER")
    root = tempfile.mkdtemp(prefix="quillery-memory-")
    try:
        small = os.path.join(root, "small")
        make = os.path.join(o["build"], "bench", "make_brain")
        subprocess.run([make, small, "--notes", "10", "--bytes", "30000"], check=True, stdout=subprocess.DEVNULL)
        brain = o["brain"] or os.path.join(root, "brain")
        if not os.path.isdir(brain):
            subprocess.run([make, brain, "--notes", str(o["notes"]), "--bytes", str(o["bytes"]), "--cjk-share", "0.05"],
                           check=True, stdout=subprocess.DEVNULL)
        count = sum(1 for _, _, files in os.walk(brain) for n in files if n.endswith(".md"))
        builds = [("this build", os.path.join(o["build"], "quillery"))]
        if o["before"]:
            builds.append(("before", o["before"]))
        for label, exe in builds:
            tag = label.replace(" ", "-")
            floor, _ = measure(exe, small, root, tag + "-small")
            big, built = measure(exe, brain, root, tag + "-big")
            host, _ = measure(os.path.join(os.path.dirname(exe), "quillery-test-host"), brain, root, tag + "-host",
                              page=False)
            print("%s: desktop app, first index of %d notes: peak %.0f MB (index in %.1f s); floor, the same app "
                  "over 10 notes: %.0f MB; %.2fx the floor (goal within 1.5x); the test host over the same brain: "
                  "%.0f MB" % (label, count, big, built, floor, big / floor, host))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
