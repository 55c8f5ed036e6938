#!/usr/bin/python3
"""End-to-end check that the readout and the switch reach assistive technology:
the real program under Xvfb with its own session bus and accessibility bus,
read through AT-SPI (pyatspi) as a screen reader would; the switch is turned
off through its accessible action and on again by a click.

Usage: a11y_e2e.py --exe build/bin/korvanta
Exit codes: 0 pass, 1 fail, 77 skipped (a needed tool or module is missing).
Every process the test starts is ended by its pid.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def wait_for(what, predicate, timeout=10.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def outer(args):
    """Starts an X server of our own and runs the inner part on a fresh session bus."""
    missing = [t for t in ("Xvfb", "dbus-run-session", "xdotool", "xwininfo")
               if not shutil.which(t)]
    if not os.path.exists(LAUNCHER):
        missing.append(LAUNCHER)
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append("python3-pyatspi")
    if missing:
        print("SKIPPED: needs " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return SKIP
    env = dict(os.environ)
    for var in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        env.pop(var, None)
    rng = random.Random(os.getpid() ^ int(time.time() * 1000))
    xvfb = None
    try:
        for _ in range(8):
            n = rng.randrange(3000, 6000)
            if os.path.exists("/tmp/.X%d-lock" % n):
                continue
            xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            env["DISPLAY"] = ":%d" % n
            try:
                wait_for("the X server", lambda: os.path.exists("/tmp/.X11-unix/X%d" % n)
                         and xvfb.poll() is None, timeout=5)
                break
            except AssertionError:
                xvfb.kill()
                xvfb.wait()
                xvfb = None
        if xvfb is None:
            print("FAIL: no X server could be started")
            return 1
        inner = subprocess.run(["dbus-run-session", "--", sys.executable, __file__, "--inner",
                                "--exe", args.exe], env=env, timeout=60,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(inner.stdout[-4000:])
        return inner.returncode
    finally:
        if xvfb is not None and xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait(timeout=5)


def accessible_tree(node, depth=0, out=None):
    import pyatspi
    out = [] if out is None else out
    states = node.getState()
    out.append((node.getRoleName(), node.name, states.contains(pyatspi.STATE_CHECKED), node))
    for child in node:
        if child is not None:
            accessible_tree(child, depth + 1, out)
    return out


def inner(args):
    import pyatspi
    tmp = tempfile.mkdtemp(prefix="korvanta-a11y-")
    procs = []
    try:
        # The accessibility bus and its registry start on demand; asking for the
        # desktop brings them up before the program looks for them, so the
        # program's registration is not lost to a registry still starting.
        wait_for("the accessibility registry",
                 lambda: pyatspi.Registry.getDesktop(0).childCount >= 0, timeout=10)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        # "Auto Resume Downloads" stored on: the menu must read it checked.
        subprocess.run([os.path.join(os.path.dirname(args.exe), "korvanta-reg"), "add",
                        "HKCU\\SOFTWARE\\Korvanta", "/v", "AutoResumeDownloads", "/t",
                        "REG_DWORD", "/d", "1", "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        procs.append(subprocess.Popen([args.exe], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))

        def find_app():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "korvanta":
                    return app
            return None

        app = wait_for("the program on the accessibility bus", find_app, timeout=15)

        def readout():
            nodes = accessible_tree(app)
            labels = [name for role, name, _, _ in nodes if role == "label"]
            switch = [(name, checked, n) for role, name, checked, n in nodes
                      if role == "check box"]
            return labels, switch

        # The readout has ticked: the duration, the byte count and the status are readable.
        # Each value is read with its caption, not bare.
        def ticked():
            labels, switch = readout()
            duration = [l for l in labels if re.fullmatch(
                r"Acceleration Duration: \d+ hrs : \d+ mins : [1-9]\d* secs", l)]
            count = [l for l in labels if re.fullmatch(r"Total Bytes: -?\d+", l)]
            status = [l for l in labels if l in ("Status: Connected", "Status: N/A")]
            kind = [l for l in labels if l.startswith("Connection Type")]
            return (duration and count and status and kind and switch) and (labels, switch)

        labels, switch = wait_for("the readout's first ticks", ticked, timeout=10)
        for expected in ("Type", "Status", "Total Bytes", "DurationAcc", "Network Interface"):
            assert expected in labels, "label %r not readable: %r" % (expected, labels)
        # The interface list is named by its caption: on this platform a combo
        # box's name is its text, and the caption is tied to it as its label.
        lists = [n for role, _, _, n in accessible_tree(app) if role == "combo box"]
        assert lists, "no interface list"

        def labels_of(node):
            return [r.getTarget(i).name for r in node.getRelationSet()
                    if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                    for i in range(r.getNTargets())]
        assert lists[0].name == "Network Interface" or \
            "Network Interface" in labels_of(lists[0]), \
            "the list %r is not labelled: %r" % (lists[0].name, labels_of(lists[0]))
        name, checked, node = switch[0]
        assert name == "Mode: Active\nPush to stop", "switch reads %r" % name
        assert checked, "the switch is not reported as checked"

        # A screen reader's toggle action turns the mode off: the program's own
        # click handler runs, so text and state change together.
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        assert "Toggle" in names, "the switch offers no toggle action: %r" % names
        action.doAction(names.index("Toggle"))
        wait_for("the switch to read inactive", lambda: any(
            n == "Mode: Inactive\nPush to accelerate" and not c for n, c, _ in readout()[1]),
            timeout=5)

        # A click on the switch turns it on again, and assistive technology hears it.
        window = wait_for("the main window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(procs[0].pid), "--name",
             "^Korvanta$"], capture_output=True, text=True).stdout.split(), timeout=5)[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        g = {k: int(re.search(label + r":\s+(-?\d+)", info).group(1)) for k, label in
             (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"),
              ("h", "Height"))}
        # The switch's centre in dialog units (15,75 65x28 of 251x124).
        x = g["x"] + g["w"] * (15 + 65 / 2) / 251
        y = g["y"] + g["h"] * (75 + 28 / 2) / 124
        subprocess.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"],
                       check=True)
        wait_for("the switch to read active", lambda: any(
            n == "Mode: Active\nPush to stop" and c for n, c, _ in readout()[1]), timeout=5)

        # The Settings menu from the keyboard, read while it is open.
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "F10"], check=True)

        def menu_items():
            nodes = accessible_tree(app)
            menus = [n for role, _, _, n in nodes if role in ("menu", "popup menu")]
            if not menus:
                return None
            return [(child.getState().contains(pyatspi.STATE_CHECKABLE), child.name,
                     child.getState().contains(pyatspi.STATE_CHECKED)) for child in menus[0]
                    if child is not None]

        try:
            items = wait_for("the Settings menu on the accessibility bus", menu_items, timeout=5)
        except AssertionError:
            print([(r, n) for r, n, _, _ in accessible_tree(app)])
            raise
        names = [name for _, name, _ in items]
        for expected in ("Auto Resume Downloads", "AutoRun Ostrel", "Run at Startup", "About",
                         "Exit"):
            assert expected in names, "menu item %r not readable: %r" % (expected, items)
        resume = [i for i in items if i[1] == "Auto Resume Downloads"][0]
        # (Qt of this release reports the check mark but not the checkable state.)
        assert resume[2], "Auto Resume (checkable, name, checked) reads %r" % (resume,)
        autorun = [i for i in items if i[1] == "AutoRun Ostrel"][0]
        assert not autorun[2], "AutoRun (checkable, name, checked) reads %r" % (autorun,)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_for("the menu to close", lambda: menu_items() is None, timeout=5)
        print("PASS accessibility")
        return 0
    except AssertionError as e:
        print("FAIL accessibility: %s" % e)
        return 1
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--inner", action="store_true")
    args = ap.parse_args()
    return inner(args) if args.inner else outer(args)


if __name__ == "__main__":
    sys.exit(main())
