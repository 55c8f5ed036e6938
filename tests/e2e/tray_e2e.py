#!/usr/bin/env python3
"""End-to-end tests of the tray residency: the real program under Xvfb with
openbox (a window manager, for the close box) and trayer (an XEmbed tray
host), driven with xdotool and inspected with xprop and xwininfo.

Usage: tray_e2e.py CASE --exe build/bin/korvanta --artifacts DIR
Exit codes: 0 pass, 1 fail, 77 skipped (a needed tool is missing).
Every process the test starts is ended by its pid when the test ends.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo", "import", "convert"]


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Desktop:
    """An X server of our own with a window manager and, optionally, a tray."""

    def __init__(self, artifacts):
        self.procs = []  # (name, Popen), in start order
        self.artifacts = artifacts
        self.tmp = tempfile.mkdtemp(prefix="korvanta-e2e-")
        self.env = dict(os.environ)
        for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"):
            self.env.pop(var, None)
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.display = None

    def start(self, name, argv, env=None, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "ab")
        proc = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                **kw)
        self.procs.append((name, proc))
        return proc

    def start_x(self):
        # A display number of our own from a wide range, so that servers that
        # other tests start at the same moment (often from :0 up) do not meet
        # ours; a number that turns out taken ends that server and we try another.
        rng = random.Random(os.getpid() ^ int(time.time() * 1000))
        for _attempt in range(8):
            n = rng.randrange(200, 3000)
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            xvfb = self.start("Xvfb", ["Xvfb", ":%d" % n, "-screen", "0", "1280x800x24",
                                       "-nolisten", "tcp", "-noreset"])
            self.display = ":%d" % n
            self.env["DISPLAY"] = self.display
            try:
                wait_for("the X server", lambda: xvfb.poll() is None and subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTED"], env=self.env,
                    capture_output=True, timeout=5).returncode == 0, timeout=10)
                return
            except Failure:
                if xvfb.poll() is None:
                    xvfb.kill()
                xvfb.wait(timeout=5)
        raise Failure("no X server could be started")

    def start_wm(self):
        self.start("openbox", ["openbox", "--sm-disable"])
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK" in
                 self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]) and
                 "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]))

    def start_tray(self):
        # Now and then trayer never maps its panel (seen on a busy machine):
        # such a one is ended and started again. Without a session bus, GTK's
        # accessibility bridge is left out, as it may wait for one.
        for attempt in range(3):
            trayer = self.start("trayer", [
                "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "true",
                "--transparent", "false", "--tint", "0x404040"],
                env=dict(self.env, NO_AT_BRIDGE="1"))
            try:
                wait_for("the tray host", self.tray_owner, timeout=15)
                return
            except Failure:
                if attempt == 2:
                    raise
                trayer.kill()
                trayer.wait(timeout=5)

    def tray_owner(self):
        """trayer's panel window once it is mapped (it then owns the tray selection)."""
        ids = self.x(["xdotool", "search", "--onlyvisible", "--class", "trayer"],
                     check=False).split()
        return ids[0] if ids else None

    def x(self, argv, check=True):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=10)
        if check and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r.stdout

    def screenshot(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name)
        self.x(["import", "-window", "root", path])
        return path

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=5)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def log(self, name):
        try:
            with open(os.path.join(self.tmp, name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


def window_ids(text):
    return [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", text)]


class Program:
    """The program under test and what the X server says about its windows."""

    def __init__(self, desktop, exe, extra_args=(), cwd=None):
        self.d = desktop
        self.exe = exe
        self.proc = desktop.start("korvanta", [os.path.abspath(exe), *extra_args], cwd=cwd)
        self.window = None

    def client_list(self):
        return window_ids(self.d.x(["xprop", "-root", "_NET_CLIENT_LIST"]).split("#")[-1])

    def active_window(self):
        ids = window_ids(self.d.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).split("#")[-1])
        return ids[0] if ids else 0

    def find_main_window(self):
        ids = self.d.x(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name",
                        "^Korvanta$"],
                       check=False).split()
        for wid in ids:
            if int(wid) in self.client_list():
                return int(wid)
        return None

    def wm_state(self, wid):
        return self.d.x(["xprop", "-id", str(wid), "_NET_WM_STATE"], check=False)

    def map_state(self, wid):
        m = re.search(r"Map State: (\w+)", self.d.x(["xwininfo", "-id", str(wid)]))
        return m.group(1) if m else ""

    def geometry(self, wid):
        info = self.d.x(["xwininfo", "-id", str(wid)])
        g = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            g[key] = int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return g

    @staticmethod
    def client_base(wid):
        # X hands each client a block of resource ids: equal high bits, same client.
        return wid & ~0x1FFFFF

    def tray_icon(self):
        """The centre of the program's window embedded in the tray panel."""
        panel = self.d.tray_owner()
        if not panel:
            return None
        tree = self.d.x(["xwininfo", "-tree", "-id", panel], check=False)
        for m in re.finditer(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)",
                             tree):
            wid, w, h, x, y = int(m.group(1), 16), *map(int, m.group(2, 3, 4, 5))
            if self.client_base(wid) == self.client_base(self.window) and w > 1 and h > 1 \
                    and self.map_state(wid) == "IsViewable":
                return (x + w // 2, y + h // 2)
        return None

    def popup_menu(self):
        """A viewable override-redirect top-level window of the program: its menu."""
        tree = self.d.x(["xwininfo", "-root", "-children"], check=False)
        for m in re.finditer(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+", tree):
            wid, w, h = int(m.group(1), 16), int(m.group(2)), int(m.group(3))
            if self.client_base(wid) != self.client_base(self.window) or w < 40 or h < 100:
                continue
            info = self.d.x(["xwininfo", "-id", hex(wid)], check=False)
            if "Override Redirect State: yes" in info and "IsViewable" in info:
                return wid
        return None

    def alive(self):
        return self.proc.poll() is None

    def close_box(self):
        """Clicks the close button at the right end of openbox's title bar, once
        the window has stopped moving (a panel appearing may move it)."""
        last = {}

        def settled():
            nonlocal last
            g = self.geometry(self.window)
            same = g == last
            last = g
            return same

        wait_for("the window to settle", settled, timeout=5, interval=0.15)
        frame = self.d.x(["xprop", "-id", str(self.window), "_NET_FRAME_EXTENTS"])
        nums = [int(v) for v in re.findall(r"\d+", frame.split("=")[-1])]
        _left, right, top, _bottom = nums if len(nums) == 4 else (0, 0, 20, 0)
        g = last
        x = g["x"] + g["w"] + right - max(top // 2, 6) - 2
        y = g["y"] - top // 2
        self.d.x(["xdotool", "mousemove", str(x), str(y), "click", "1"])


def case_tray_cycle(desktop, args):
    desktop.start_x()
    desktop.start_wm()
    desktop.start_tray()
    # Another program has entered this one in the autostart list.
    autostart = os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", "Korvanta.desktop")
    os.makedirs(os.path.dirname(autostart))
    with open(autostart, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Korvanta\nExec=korvanta -tray\n")
    p = Program(desktop, args.exe)
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    icon = wait_for("the tray icon", p.tray_icon, timeout=10)
    wait_for("the window to be active", lambda: p.active_window() == p.window, timeout=5)
    time.sleep(0.3)  # let the first paint settle for the picture
    shot = desktop.screenshot("tray-shown.png")
    # The icon is drawn, not an empty square (an icon format Qt cannot read
    # leaves the tray slot blank).
    colours = int(desktop.x(["convert", shot, "-crop", "16x16+%d+%d" % (icon[0] - 8, icon[1] - 8),
                             "+repage", "-format", "%k", "info:"]).strip() or 0)
    if colours < 8:
        raise Failure("the tray icon is blank (%d colours)" % colours)

    # The close box hides the window and takes it off the taskbar.
    p.close_box()
    wait_for("the window to go off the client list",
             lambda: p.window not in p.client_list(), timeout=5)
    wait_for("the window to be unmapped", lambda: p.map_state(p.window) == "IsUnMapped")
    if not p.alive():
        raise Failure("closing the window ended the program")

    # A double-click on the icon brings it back and activates it.
    icon = wait_for("the tray icon", p.tray_icon)
    desktop.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]),
               "click", "--repeat", "2", "--delay", "60", "1"])
    wait_for("the window back on the client list", lambda: p.window in p.client_list(),
             timeout=5)
    wait_for("the window to be viewable", lambda: p.map_state(p.window) == "IsViewable")
    wait_for("the window to be active", lambda: p.active_window() == p.window, timeout=5)

    # A right-click shows the Settings menu.
    desktop.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
    wait_for("the tray menu", p.popup_menu, timeout=5)
    time.sleep(0.3)
    desktop.screenshot("tray-menu.png")

    # Its commands reach the window, with the marks read from the store when the
    # menu opened: "Run at &Startup" was found entered, so choosing it removes
    # the entry (with a stale mark it would write it again).
    desktop.x(["xdotool", "key", "--clearmodifiers", "s"])
    wait_for("the autostart entry to go", lambda: not os.path.exists(autostart), timeout=5)
    wait_for("the menu to close", lambda: not p.popup_menu(), timeout=5)

    # "&Exit" ends the process.
    started = time.time()
    desktop.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
    wait_for("the tray menu", p.popup_menu, timeout=5)
    desktop.x(["xdotool", "key", "--clearmodifiers", "e"])
    wait_for("the program to end", lambda: not p.alive(), timeout=10)
    if p.proc.returncode != 0:
        raise Failure("the program ended with %s" % p.proc.returncode)
    check_capture_settings(args.exe, started)


def check_capture_settings(exe, since):
    """A build that carries the capture settings writes them beside the
    executable at every exit."""
    with open(exe, "rb") as f:
        has_settings = b"g_Settings" in f.read()
    if not has_settings:
        print("capture settings not in this build: INI check left out")
        return
    ini = os.path.splitext(exe)[0] + ".ini"
    if not os.path.exists(ini) or os.path.getmtime(ini) < since - 1:
        raise Failure("the capture settings file %s was not written at exit" % ini)


def case_no_tray(desktop, args):
    desktop.start_x()
    desktop.start_wm()
    p = Program(desktop, args.exe)
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    wait_for("the window to be active", lambda: p.active_window() == p.window, timeout=5)

    # Without a tray the close box leaves the window on the taskbar, minimised.
    p.close_box()
    wait_for("the window to be minimised",
             lambda: "_NET_WM_STATE_HIDDEN" in p.wm_state(p.window), timeout=5)
    if p.window not in p.client_list():
        raise Failure("without a tray the window left the taskbar")

    # A tray host that appears later gets the icon, and the icon brings the window back.
    desktop.start_tray()
    icon = wait_for("the tray icon after the tray appeared", p.tray_icon, timeout=10)
    desktop.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]),
               "click", "--repeat", "2", "--delay", "60", "1"])
    wait_for("the window to be viewable",
             lambda: p.map_state(p.window) == "IsViewable" and
             "_NET_WM_STATE_HIDDEN" not in p.wm_state(p.window), timeout=5)
    wait_for("the window to be active", lambda: p.active_window() == p.window, timeout=5)

    # Now in the tray; the tray going away gives the window back to the taskbar.
    p.close_box()
    wait_for("the window to go off the client list",
             lambda: p.window not in p.client_list(), timeout=5)
    trayer = [proc for name, proc in desktop.procs if name == "trayer"][-1]
    trayer.terminate()
    trayer.wait(timeout=5)
    wait_for("the window back on the taskbar", lambda: p.window in p.client_list(), timeout=5)
    if not p.alive():
        raise Failure("the program ended")


def case_run_client(desktop, args):
    """The user sets the client's folder with korvanta-reg and presses
    "&Run Ostrel": the client's executable runs, however odd the folder name."""
    desktop.start_x()
    desktop.start_wm()
    folder = os.path.join(desktop.tmp, "Ostrel client $(touch pwned); 'x'")
    os.makedirs(folder)
    marker = os.path.join(desktop.tmp, "client-ran")
    client = os.path.join(folder, "Ostrel.exe")
    with open(client, "w") as f:
        f.write("#!/bin/sh\necho \"$0\" >> '%s'\n" % marker)
    os.chmod(client, 0o755)
    reg = os.path.join(os.path.dirname(args.exe), "korvanta-reg")
    desktop.x([reg, "add", "HKLM\\Software\\Ostrel", "/v", "InstallDir", "/d", folder, "/f"])

    # The autostart switch "-tray" changes nothing: the window shows as always.
    p = Program(desktop, args.exe, ["-tray"])
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    wait_for("the window to be viewable", lambda: p.map_state(p.window) == "IsViewable")
    g = p.geometry(p.window)
    # The button's centre in dialog units (165,75 65x28 of 251x124).
    x = g["x"] + g["w"] * (165 + 65 / 2) // 251
    y = g["y"] + g["h"] * (75 + 28 / 2) // 124
    desktop.x(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"])
    wait_for("the client to run", lambda: os.path.exists(marker), timeout=10)
    with open(marker) as f:
        ran = f.read().strip()
    if ran != client:
        raise Failure("ran %r instead of %r" % (ran, client))
    for where in (desktop.tmp, os.getcwd(), folder):
        if os.path.exists(os.path.join(where, "pwned")):
            raise Failure("the folder name was run as a command")
    if not p.alive():
        raise Failure("the program ended")


def case_run_client_refused(desktop, args):
    """A client folder that is not absolute, or whose Ostrel.exe is a folder,
    starts nothing: not the file that a relative path finds under the current
    folder, and nothing through the desktop's opener. Each press shows a
    message box instead, which Enter closes."""
    desktop.start_x()
    desktop.start_wm()
    cwd = os.path.join(desktop.tmp, "cwd")
    ran = os.path.join(desktop.tmp, "planted-ran")
    opened = os.path.join(desktop.tmp, "opener-ran")
    for sub in ("C:/Program Files/Ostrel", "Ostrel"):
        os.makedirs(os.path.join(cwd, sub))
        planted = os.path.join(cwd, sub, "Ostrel.exe")
        with open(planted, "w") as f:
            f.write("#!/bin/sh\necho \"$0\" >> '%s'\n" % ran)
        os.chmod(planted, 0o755)
    os.makedirs(os.path.join(desktop.tmp, "dir", "Ostrel.exe"))
    opener = os.path.join(desktop.tmp, "opener")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % opened)
    os.chmod(opener, 0o755)
    desktop.env["KORVANTA_OPENER"] = opener
    reg = os.path.join(os.path.dirname(args.exe), "korvanta-reg")

    p = Program(desktop, args.exe, cwd=cwd)
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    wait_for("the window to be viewable", lambda: p.map_state(p.window) == "IsViewable")
    for value in ("C:\\Program Files\\Ostrel", "Ostrel", os.path.join(desktop.tmp, "dir"),
                  "file://" + os.path.join(cwd, "Ostrel")):
        desktop.x([reg, "add", "HKLM\\Software\\Ostrel", "/v", "InstallDir", "/d", value, "/f"])
        before = set(p.client_list())
        g = p.geometry(p.window)
        x = g["x"] + g["w"] * (165 + 65 / 2) // 251
        y = g["y"] + g["h"] * (75 + 28 / 2) // 124
        desktop.x(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"])
        box = wait_for("the message box for %r" % value,
                       lambda: [w for w in p.client_list() if w not in before], timeout=10)[0]
        desktop.screenshot("run-client-refused-%d.png" % len(value))
        desktop.x(["xdotool", "windowactivate", "--sync", str(box), "key", "Return"])
        wait_for("the message box to close", lambda: box not in p.client_list(), timeout=5)
    time.sleep(0.5)  # a started program would have written its marker by now
    for marker, what in ((ran, "a planted client ran"), (opened, "the opener was called")):
        if os.path.exists(marker):
            with open(marker) as f:
                raise Failure("%s: %s" % (what, f.read().strip()))
    if not p.alive():
        raise Failure("the program ended")


CASES = {"tray_cycle": case_tray_cycle, "no_tray": case_no_tray, "run_client": case_run_client,
         "run_client_refused": case_run_client_refused}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("SKIPPED: needs " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return SKIP
    desktop = Desktop(args.artifacts)
    stale = os.path.join(args.artifacts, "failure-%s.png" % args.case)
    if os.path.exists(stale):
        os.remove(stale)
    try:
        CASES[args.case](desktop, args)
        print("PASS " + args.case)
        return 0
    except Failure as e:
        print("FAIL %s: %s" % (args.case, e))
        try:
            print("screenshot: " + desktop.screenshot("failure-%s.png" % args.case))
        except Exception:  # the picture is a help, not a condition
            pass
        for name, proc in desktop.procs:
            print("%s: pid %d, %s" % (name, proc.pid, "running" if proc.poll() is None
                                      else "ended with %s" % proc.returncode))
            text = desktop.log(name).strip()
            if text:
                print("--- %s log ---\n%s" % (name, text[-3000:]))
        return 1
    finally:
        desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
