#!/usr/bin/env python3
"""End-to-end tests of the program as a person meets it on a desktop: the
About box above the always-on-top main window (from the tray menu and from the
window menu), Exit while it is open, the stored options as the tray menu shows
them, one instance per user, the window centred with its frame, and pictures
at scale 1 and 2. Under Xvfb with openbox and trayer, driven by xdotool.

Usage: desktop_e2e.py CASE --exe build/bin/korvanta --artifacts DIR [--scale N]
Exit codes: 0 pass, 1 fail, 77 skipped (a needed tool is missing).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tray_e2e import TOOLS, SKIP, Desktop, Failure, Program, wait_for, window_ids  # noqa: E402


def root_ids(d, prop):
    return window_ids(d.x(["xprop", "-root", prop]).split("#")[-1])


def stacking(d):
    return root_ids(d, "_NET_CLIENT_LIST_STACKING")  # bottom first


def work_area(d):
    nums = [int(v) for v in re.findall(r"\d+", d.x(["xprop", "-root", "_NET_WORKAREA"])
                                       .split("=")[-1])]
    return nums[:4]


def frame_extents(d, wid):
    out = d.x(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
    nums = [int(v) for v in re.findall(r"\d+", out.split("=")[-1])] if "=" in out else []
    return nums if len(nums) == 4 else [0, 0, 0, 0]


def framed(p, wid):
    """The window's rectangle with the window manager's frame: x, y, w, h."""
    g = p.geometry(wid)
    left, right, top, bottom = frame_extents(p.d, wid)
    return g["x"] - left, g["y"] - top, g["w"] + left + right, g["h"] + top + bottom


def transient_for(d, wid):
    ids = window_ids(d.x(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], check=False)
                     .split("#")[-1])
    return ids[0] if ids else None


def map_state(p, wid):
    """As Program.map_state, but a window that goes away while asked is unmapped."""
    m = re.search(r"Map State: (\w+)", p.d.x(["xwininfo", "-id", str(wid)], check=False))
    return m.group(1) if m else "IsUnMapped"


def program_windows(p):
    """The program's managed windows that are mapped."""
    return [w for w in p.client_list() if p.client_base(w) == p.client_base(p.window)
            and map_state(p, w) == "IsViewable"]


def about_boxes(p):
    return [w for w in program_windows(p) if w != p.window]


def check_every_window(p, screen=(1280, 800)):
    """Every mapped window of the program lies inside the screen and none lies
    under another of the program's windows that it overlaps: an owned window
    above its owner, an always-on-top window's owned windows above it."""
    wins = program_windows(p)
    order = stacking(p.d)
    rects = {}
    for w in wins:
        x, y, width, height = framed(p, w)
        if x < 0 or y < 0 or x + width > screen[0] or y + height > screen[1]:
            raise Failure("window 0x%x at %d,%d %dx%d is not inside the screen" %
                          (w, x, y, width, height))
        rects[w] = (x, y, width, height)
    for w in wins:
        owner = transient_for(p.d, w)
        if owner in rects and order.index(w) < order.index(owner):
            raise Failure("window 0x%x lies under its owner 0x%x (stacking %s)" %
                          (w, owner, [hex(v) for v in order]))
    return wins


def assert_centred(p):
    wx, wy, ww, wh = work_area(p.d)
    x, y, w, h = framed(p, p.window)
    dx = (x + w / 2) - (wx + ww / 2)
    dy = (y + h / 2) - (wy + wh / 2)
    if abs(dx) > 1.5 or abs(dy) > 1.5:
        raise Failure("the framed window is %+.1f,%+.1f px off the work area's centre" % (dx, dy))


def reg(exe, *argv):
    tool = os.path.join(os.path.dirname(exe), "korvanta-reg")
    return [tool, *argv]


def query_dword(d, exe, name):
    out = d.x(reg(exe, "query", "HKCU\\SOFTWARE\\Korvanta", "/v", name), check=False)
    m = re.search(name + r"\s+REG_DWORD\s+0x([0-9a-fA-F]+)", out)
    return int(m.group(1), 16) if m else None


def popup(p):
    """A viewable override-redirect window of the program as tall as a menu."""
    tree = p.d.x(["xwininfo", "-root", "-children"], check=False)
    for m in re.finditer(r"(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+", tree):
        wid, w, h = int(m.group(1), 16), int(m.group(2)), int(m.group(3))
        if p.client_base(wid) != p.client_base(p.window) or w < 40 or h < 60:
            continue
        info = p.d.x(["xwininfo", "-id", hex(wid)], check=False)
        if "Override Redirect State: yes" in info and "IsViewable" in info:
            return wid
    return None


def inside_screen(p, wid, screen=(1280, 800)):
    g = p.geometry(wid)
    if g["x"] < 0 or g["y"] < 0 or g["x"] + g["w"] > screen[0] or g["y"] + g["h"] > screen[1]:
        raise Failure("window 0x%x at %s is not inside the screen" % (wid, g))


def step(text):
    print("- " + text, flush=True)


def tray_menu(p):
    step("tray menu")
    for attempt in range(2):
        # A tray that is still laying out its icons may move the icon under
        # the first click: one more try.
        icon = wait_for("the tray icon", p.tray_icon, timeout=10)
        p.d.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3"])
        try:
            menu = wait_for("the tray menu", lambda: popup(p), timeout=4 if attempt == 0 else 5)
            inside_screen(p, menu)
            return menu
        except Failure:
            if attempt == 1:
                raise
    return None


def key(d, *keys):
    d.x(["xdotool", "key", "--clearmodifiers", *keys])


def crop_shot(d, name, rect):
    path = d.screenshot(name)
    x, y, w, h = rect
    d.x(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path])
    return path


def start(desktop, args, extra=()):
    p = Program(desktop, args.exe, extra)
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    wait_for("the window to be viewable", lambda: p.map_state(p.window) == "IsViewable")
    return p


def settle(p, wid):
    last = {}

    def same():
        nonlocal last
        g = framed(p, wid)
        ok = g == last
        last = g
        return ok
    wait_for("the window to settle", same, timeout=5, interval=0.2)


def open_about(p, how):
    if how == "tray":
        tray_menu(p)
        key(p.d, "Up", "Up", "Return")  # from the end: "&Exit", then "&About"
    else:
        # A right-click on the window's own face (the window manager keeps
        # Alt+Space for its menu).
        g = p.geometry(p.window)
        p.d.x(["xdotool", "mousemove", str(g["x"] + g["w"] // 2),
               str(g["y"] + g["h"] * 117 // 124), "click", "3"])
        inside_screen(p, wait_for("the window menu", lambda: popup(p), timeout=5))
        key(p.d, "Up", "Return")  # its last item: "&About Korvanta..."
    return wait_for("the About box", lambda: about_boxes(p), timeout=5)[0]


def case_about(desktop, args):
    desktop.start_x()
    desktop.start_wm()
    desktop.start_tray()
    desktop.x(reg(args.exe, "add", "HKCU\\SOFTWARE\\Korvanta", "/v", "AutoResumeDownloads",
                  "/t", "REG_DWORD", "/d", "1", "/f"))
    p = start(desktop, args)
    wait_for("the tray icon", p.tray_icon, timeout=10)
    settle(p, p.window)
    assert_centred(p)
    check_every_window(p)

    # The stored option shows checked; one choice turns it off.
    tray_menu(p)
    key(desktop, "Down", "Return")  # the first item, "&Auto Resume Downloads"
    wait_for("AutoResumeDownloads stored as 0",
             lambda: query_dword(desktop, args.exe, "AutoResumeDownloads") == 0, timeout=5)
    wait_for("the menu to close", lambda: not popup(p), timeout=5)

    # From the tray while the window is in the tray: the box shows on its own
    # and the window stays there.
    step("About with the window in the tray")
    p.close_box()
    wait_for("the window in the tray", lambda: map_state(p, p.window) == "IsUnMapped", timeout=5)
    about = open_about(p, "tray")
    settle(p, about)
    check_every_window(p)
    p.d.x(["xdotool", "windowactivate", "--sync", str(about)], check=False)
    key(desktop, "Return")
    wait_for("the About box to close", lambda: not about_boxes(p), timeout=5)
    if map_state(p, p.window) != "IsUnMapped":
        raise Failure("the About box brought the window out of the tray")
    icon = wait_for("the tray icon", p.tray_icon)
    desktop.x(["xdotool", "mousemove", str(icon[0]), str(icon[1]),
               "click", "--repeat", "2", "--delay", "60", "1"])
    wait_for("the window back", lambda: map_state(p, p.window) == "IsViewable", timeout=5)

    for how in ("tray", "window menu"):
        step("About from the " + how)
        about = open_about(p, how)
        wait_for("the About box above the main window",
                 lambda: stacking(desktop).index(about) > stacking(desktop).index(p.window),
                 timeout=5)
        if transient_for(desktop, about) != p.window:
            raise Failure("the About box (%s) is not owned by the main window" % how)
        settle(p, about)
        check_every_window(p)
        # Chosen again while it is up: the same box, not a second one.
        tray_menu(p)
        key(desktop, "Up", "Up", "Return")
        time.sleep(0.8)
        if about_boxes(p) != [about]:
            raise Failure("a second About box: %s" % [hex(w) for w in about_boxes(p)])
        if how == "tray":
            p.d.x(["xdotool", "windowactivate", "--sync", str(about)], check=False)
            key(desktop, "Return")  # its OK button
            wait_for("the About box to close", lambda: not about_boxes(p), timeout=5)

    # Exit from the tray while the About box is open ends the program.
    tray_menu(p)
    key(desktop, "e")
    wait_for("the program to end", lambda: not p.alive(), timeout=10)
    if p.proc.returncode != 0:
        raise Failure("the program ended with %s" % p.proc.returncode)


def case_one_instance(desktop, args):
    desktop.start_x()
    desktop.start_wm()
    desktop.start_tray()
    # "AutoRun Ostrel" on, with a client that counts its starts.
    folder = os.path.join(desktop.tmp, "client")
    os.makedirs(folder)
    marker = os.path.join(desktop.tmp, "client-runs")
    client = os.path.join(folder, "Ostrel.exe")
    with open(client, "w") as f:
        f.write("#!/bin/sh\necho run >> '%s'\n" % marker)
    os.chmod(client, 0o755)
    desktop.x(reg(args.exe, "add", "HKLM\\Software\\Ostrel", "/v", "InstallDir", "/d", folder,
                  "/f"))
    desktop.x(reg(args.exe, "add", "HKCU\\SOFTWARE\\Korvanta", "/v", "RunOtherApp", "/t",
                  "REG_DWORD", "/d", "1", "/f"))
    p = start(desktop, args)
    wait_for("the client to run", lambda: os.path.exists(marker), timeout=10)
    wait_for("the tray icon", p.tray_icon, timeout=10)

    for state in ("in the tray", "shown"):
        if state == "in the tray":
            p.close_box()
            wait_for("the window to go into the tray", lambda: map_state(p, p.window) ==
                     "IsUnMapped", timeout=5)
        else:
            # Another program's window has the focus.
            desktop.start("xlogo", ["xlogo", "-geometry", "300x300+10+10"])
            ids = wait_for("another window", lambda: desktop.x(
                ["xdotool", "search", "--onlyvisible", "--class", "xlogo"],
                check=False).split(), timeout=5)
            desktop.x(["xdotool", "windowactivate", ids[0]], check=False)
            wait_for("the other window active", lambda: p.active_window() == int(ids[0]),
                     timeout=5)
        try:
            second = subprocess.run([args.exe], env=desktop.env, capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the second start kept running (%s before)" % state)
        if second.returncode != 0:
            raise Failure("the second start ended with %d" % second.returncode)
        wait_for("the first window shown (%s before)" % state,
                 lambda: map_state(p, p.window) == "IsViewable" and p.window in p.client_list(),
                 timeout=5)
        wait_for("the first window active (%s before)" % state,
                 lambda: p.active_window() == p.window, timeout=5)
        mains = [w for w in p.client_list() if "Korvanta" in desktop.x(
            ["xprop", "-id", str(w), "WM_NAME"], check=False)]
        if mains != [p.window]:
            raise Failure("more than one Korvanta window: %s" % [hex(w) for w in mains])
        check_every_window(p)
    time.sleep(0.5)
    with open(marker) as f:
        runs = f.read().split()
    if len(runs) != 1:
        raise Failure("the client was started %d times" % len(runs))
    if not p.alive():
        raise Failure("the first instance ended")


def shot_window(p, name):
    settle(p, p.window)
    time.sleep(0.3)
    return crop_shot(p.d, name, framed(p, p.window))


def case_pictures(desktop, args):
    """The window (switch on and off), the About box and the Settings menu."""
    scale = args.scale
    desktop.env["QT_SCALE_FACTOR"] = str(scale)
    desktop.start_x()
    desktop.start_wm()
    desktop.start_tray()
    p = start(desktop, args)
    wait_for("the tray icon", p.tray_icon, timeout=10)
    time.sleep(1.2)  # a tick of the readout
    check_every_window(p)
    tag = "x%s" % scale
    shot_window(p, "window-on-%s.png" % tag)
    x, y, w, h = framed(p, p.window)
    g = p.geometry(p.window)
    # The switch's centre in dialog units (15,75 65x28 of 251x124).
    desktop.x(["xdotool", "mousemove", str(int(g["x"] + g["w"] * 47.5 / 251)),
               str(int(g["y"] + g["h"] * 89 / 124)), "click", "1", "mousemove", "0", "0"])
    time.sleep(0.5)
    shot_window(p, "window-off-%s.png" % tag)

    # The Settings menu from the keyboard, over the window.
    p.d.x(["xdotool", "windowactivate", "--sync", str(p.window)], check=False)
    key(desktop, "F10")
    menu = wait_for("the Settings menu from F10", lambda: popup(p), timeout=5)
    time.sleep(0.4)
    inside_screen(p, menu)
    mg = p.geometry(menu)
    crop_shot(desktop, "menu-%s.png" % tag,
              (min(x, mg["x"]), min(y, mg["y"]),
               max(x + w, mg["x"] + mg["w"]) - min(x, mg["x"]),
               max(y + h, mg["y"] + mg["h"]) - min(y, mg["y"])))
    key(desktop, "Escape")
    wait_for("the menu to close", lambda: not popup(p), timeout=5)

    about = open_about(p, "tray")
    settle(p, about)
    check_every_window(p)
    time.sleep(0.3)
    crop_shot(desktop, "about-%s.png" % tag, framed(p, about))


CASES = {"about": case_about, "one_instance": case_one_instance, "pictures": case_pictures}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--scale", default="1")
    args = ap.parse_args()
    missing = [t for t in TOOLS + ["xlogo"] if not shutil.which(t)]
    if missing:
        print("SKIPPED: needs " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return SKIP
    desktop = Desktop(args.artifacts)
    name = args.case + ("" if args.case != "pictures" else "-x" + args.scale)
    try:
        CASES[args.case](desktop, args)
        print("PASS " + name)
        return 0
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        try:
            print("screenshot: " + desktop.screenshot("failure-%s.png" % name))
        except Exception:  # the picture is a help, not a condition
            pass
        for pname, proc in desktop.procs:
            print("%s: pid %d, %s" % (pname, proc.pid, "running" if proc.poll() is None
                                      else "ended with %s" % proc.returncode))
            text = desktop.log(pname).strip()
            if text:
                print("--- %s log ---\n%s" % (pname, text[-3000:]))
        return 1
    finally:
        desktop.stop()


if __name__ == "__main__":
    sys.exit(main())
