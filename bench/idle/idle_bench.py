#!/usr/bin/env python3
"""The idle program under Xvfb beside a bare Qt tray program: resident memory
and CPU share over a measured stretch with the readout running, and the time
from exec to the first show of the window (median of several starts).

Usage: idle_bench.py BUILD_DIR [--seconds 60] [--starts 5]
Every process started here is ended by its pid.
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


class Session:
    def __init__(self):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="korvanta-bench-")
        self.env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"):
            self.env.pop(var, None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def ok(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True,
                              timeout=10).returncode == 0

    def wait(self, what, pred, timeout=15):
        end = time.monotonic() + timeout
        while not pred():
            if time.monotonic() > end:
                raise RuntimeError("timed out waiting for " + what)
            time.sleep(0.05)

    def up(self):
        rng = random.Random(os.getpid() ^ int(time.time() * 1000))
        for _ in range(8):
            n = rng.randrange(200, 3000)
            if os.path.exists("/tmp/.X%d-lock" % n):
                continue
            x = self.start(["Xvfb", ":%d" % n, "-screen", "0", "1280x800x24", "-nolisten",
                            "tcp", "-noreset"])
            self.env["DISPLAY"] = ":%d" % n
            try:
                self.wait("X", lambda: x.poll() is None and self.ok(["xprop", "-root"]), 10)
                break
            except RuntimeError:
                x.kill()
                x.wait()
        else:
            raise RuntimeError("no X server")
        self.start(["openbox", "--sm-disable"])
        self.wait("window manager", lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
            capture_output=True).stdout)
        self.start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                    "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true"])
        self.wait("tray", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "trayer"], env=self.env,
            capture_output=True).stdout.strip() != b"")

    def down(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def client_list_watcher(session):
    """Starts xprop -spy on the client list; returns (proc, list of (time, ids))."""
    spy = subprocess.Popen(
        ["xprop", "-spy", "-root", "_NET_CLIENT_LIST"], env=session.env,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    session.procs.append(spy)
    seen = []
    ready = threading.Event()

    def read():
        for line in spy.stdout:
            seen.append((time.monotonic(), set(line.split("#")[-1].replace(",", " ").split())))
            ready.set()

    threading.Thread(target=read, daemon=True).start()
    ready.wait(5)
    return spy, seen


def time_to_show(session, argv, starts):
    times = []
    for _ in range(starts):
        spy, seen = client_list_watcher(session)
        time.sleep(0.2)
        before = set().union(*(ids for _, ids in seen)) if seen else set()
        t0 = time.monotonic()
        p = session.start(argv)
        session.wait("the window", lambda: any(ids - before for t, ids in seen if t >= t0), 20)
        shown = min(t for t, ids in seen if t >= t0 and ids - before)
        times.append((shown - t0) * 1000)
        for proc in (p, spy):
            proc.terminate()
            proc.wait(timeout=5)
        time.sleep(0.3)
    return statistics.median(times), times


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--starts", type=int, default=9)
    args = ap.parse_args()
    for tool in ("Xvfb", "openbox", "trayer", "xdotool", "xprop"):
        if not shutil.which(tool):
            print("idle bench skipped: needs %s (scripts/install-deps.sh)" % tool)
            return 0
    korvanta = [os.path.join(args.build, "bin", "korvanta")]
    bare = [os.path.join(args.build, "bin", "kv_bench_bare_tray")]
    session = Session()
    try:
        session.up()
        show_k, all_k = time_to_show(session, korvanta, args.starts)
        show_b, all_b = time_to_show(session, bare, args.starts)

        # Both programs idle side by side for the same stretch.
        pk, pb = session.start(korvanta), session.start(bare)
        time.sleep(3)  # past start-up
        t0 = time.monotonic()
        c0 = {p.pid: cpu_ticks(p.pid) for p in (pk, pb)}
        rss_max = {pk.pid: 0, pb.pid: 0}
        while time.monotonic() - t0 < args.seconds:
            time.sleep(1)
            for p in (pk, pb):
                rss_max[p.pid] = max(rss_max[p.pid], rss_kib(p.pid))
        elapsed = time.monotonic() - t0
        cpu = {p.pid: (cpu_ticks(p.pid) - c0[p.pid]) / CLK_TCK / elapsed * 100 for p in (pk, pb)}
        alive = pk.poll() is None and pb.poll() is None
    finally:
        session.down()
    if not alive:
        print("a program ended during the measurement")
        return 1

    def ratio(a, b):
        return a / b if b else float("inf")

    print("idle over %.0f s under Xvfb (openbox, trayer), readout running" % elapsed)
    print("%-28s %12s %12s %8s" % ("", "korvanta", "bare Qt tray", "ratio"))
    print("%-28s %12.1f %12.1f %8.2f" % ("resident memory, max (MiB)", rss_max[pk.pid] / 1024,
                                         rss_max[pb.pid] / 1024,
                                         ratio(rss_max[pk.pid], rss_max[pb.pid])))
    print("%-28s %12.3f %12.3f %8.2f" % ("CPU (% of one core)", cpu[pk.pid], cpu[pb.pid],
                                         ratio(cpu[pk.pid], cpu[pb.pid])))
    print("%-28s %12.0f %12.0f %8.2f" % ("exec to first show (ms, median)", show_k, show_b,
                                         ratio(show_k, show_b)))
    print("starts (ms): korvanta %s; bare %s" % (", ".join("%.0f" % t for t in all_k),
                                                 ", ".join("%.0f" % t for t in all_b)))
    print("targets: memory and CPU within 1.2x, time to show within 1.5x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
