#!/usr/bin/env python3
"""End-to-end test of the tray icon on a StatusNotifierItem desktop: the real
program under Xvfb with openbox, a session bus of the test's own, Debian's
status-notifier-watcher and the gtk-sni-tray-standalone host, which draws the
item's menu from D-Bus (com.canonical.dbusmenu). The test reads the item and
its menu over D-Bus as a host does, and clicks the host's icon with xdotool.

Usage: sni_e2e.py --exe build/bin/korvanta --artifacts DIR
Exit codes: 0 pass, 1 fail, 77 skipped (a needed tool or module is missing).
Every process the test starts is ended by its pid when the test ends.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tray_e2e import SKIP, Desktop, Failure, Program, wait_for  # noqa: E402

TOOLS = ["Xvfb", "openbox", "dbus-daemon", "status-notifier-watcher", "gtk-sni-tray-standalone",
         "xdotool", "xprop", "xwininfo", "import", "convert"]
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

# The tray menu as a dbusmenu client sees it: mnemonic marks become "_".
MENU_LABELS = ["_Auto Resume Downloads", "Auto_Run Ostrel", "Run at _Startup", "-",
               "P2P Security Tips and Tricks", "All About File Sharing",
               "eMusic: 25 Free MP3 Downloads!", "Download Torrents Anonymously!",
               "Music, Games, Photos", "_About", "-", "_Exit"]
CHECKABLE = ["_Auto Resume Downloads", "Auto_Run Ostrel", "Run at _Startup"]


class SniDesktop(Desktop):
    """The X desktop of tray_e2e with a session bus, a watcher and a host."""

    def start_bus(self):
        proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=1"], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        self.procs.append(("dbus-daemon", proc))
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise Failure("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = dbus.bus.BusConnection(address)

    def start_watcher(self):
        proc = self.start("status-notifier-watcher", ["status-notifier-watcher"])
        wait_for("the watcher on the bus", lambda: self.bus.name_has_owner(WATCHER))
        return proc

    def start_host(self):
        proc = self.start("gtk-sni-tray-standalone", ["gtk-sni-tray-standalone", "--bottom",
                                                      "--end", "--size", "30", "--length",
                                                      "1 % 4", "--color", "#404040"])
        wait_for("the tray host's bar", self.host_bar, timeout=15)
        return proc

    def host_bar(self):
        ids = self.x(["xdotool", "search", "--onlyvisible", "--pid",
                      str(self.proc_of("gtk-sni-tray-standalone").pid)], check=False).split()
        return int(ids[0]) if ids else None

    def proc_of(self, name):
        return [proc for n, proc in self.procs if n == name][-1]

    def end(self, name):
        proc = self.proc_of(name)
        proc.terminate()
        proc.wait(timeout=5)

    def watcher(self):
        return self.bus.get_object(WATCHER, "/StatusNotifierWatcher")

    def registered_items(self):
        try:
            return [str(v) for v in self.watcher().Get(
                WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)]
        except dbus.DBusException:
            return []


class Item:
    """The program's StatusNotifierItem and its menu, read over D-Bus."""

    def __init__(self, desktop, name):
        self.d = desktop
        # The watcher keeps "service" or "service/path" for each item.
        service, _, path = name.partition("/")
        self.service = service
        self.path = "/" + path if path else "/StatusNotifierItem"
        self.obj = desktop.bus.get_object(self.service, self.path)

    def prop(self, name):
        return self.obj.Get(ITEM_IFACE, name, dbus_interface=PROPS)

    def menu(self):
        return self.d.bus.get_object(self.service, str(self.prop("Menu")))

    def open_menu(self):
        """What a host does before it draws the menu, then the layout it reads:
        [(id, label, toggle-type, toggle-state)], "-" for separators."""
        menu = self.menu()
        menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU_IFACE)
        menu.Event(dbus.Int32(0), "opened", dbus.String("", variant_level=1),
                   dbus.UInt32(int(time.time())), dbus_interface=MENU_IFACE)
        _revision, (_root, _props, children) = menu.GetLayout(
            dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
            dbus_interface=MENU_IFACE)
        items = []
        for child in children:
            cid, props, _sub = child
            if props.get("visible", True) is False:
                continue
            if props.get("type") == "separator":
                items.append((int(cid), "-", "", 0))
            else:
                items.append((int(cid), str(props.get("label", "")),
                              str(props.get("toggle-type", "")),
                              int(props.get("toggle-state", 0))))
        return items

    def click(self, label):
        ids = [i for i, text, _t, _s in self.open_menu() if text == label]
        if not ids:
            raise Failure("no menu item %r" % label)
        self.menu().Event(dbus.Int32(ids[0]), "clicked", dbus.String("", variant_level=1),
                          dbus.UInt32(int(time.time())), dbus_interface=MENU_IFACE)


def marks(items):
    return {text: (kind, state) for _i, text, kind, state in items if text in CHECKABLE}


def host_icon(desktop):
    """The centre of the icon in the host's bar: the bar's right end, where the
    host puts its single item (--end)."""
    bar = desktop.host_bar()
    if not bar:
        return None
    info = desktop.x(["xwininfo", "-id", str(bar)])
    vals = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height")):
        vals[key] = int(info.split(label + ":")[1].split()[0])
    return vals


def icon_colours(desktop, shot, box):
    return int(desktop.x(["convert", shot, "-crop", "%dx%d+%d+%d" % (
        box["w"], box["h"], box["x"], box["y"]), "+repage", "-format", "%k",
        "info:"]).strip() or 0)


def our_item(desktop, p):
    """The program's entry in the watcher, once registered."""
    for name in desktop.registered_items():
        try:
            pid = desktop.bus.call_blocking(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", "s", (name.partition("/")[0],))
            if int(pid) == p.proc.pid:
                return name
        except dbus.DBusException:
            pass
    return None


def run(desktop, args):
    desktop.start_x()
    desktop.start_wm()
    desktop.start_bus()
    desktop.start_watcher()
    desktop.start_host()
    reg = os.path.join(os.path.dirname(args.exe), "korvanta-reg")
    autostart = os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", "Korvanta.desktop")

    p = Program(desktop, args.exe)
    p.window = wait_for("the main window", p.find_main_window, timeout=15)
    name = wait_for("the item registered with the watcher", lambda: our_item(desktop, p),
                    timeout=10)
    item = Item(desktop, name)

    # Tip and icon reach the host.
    tip = item.prop("ToolTip")
    if str(tip[2]) != "Korvanta":
        raise Failure("the tool tip title is %r" % str(tip[2]))
    pixmaps = item.prop("IconPixmap")
    if not pixmaps and not str(item.prop("IconName")):
        raise Failure("the item has neither IconPixmap nor IconName")
    for w, h, data in pixmaps:
        if w <= 0 or h <= 0 or len(data) != w * h * 4:
            raise Failure("an icon pixmap of %dx%d carries %d bytes" % (w, h, len(data)))
        if len(set(bytes(data[k:k + 4]) for k in range(0, len(data), 4))) < 8:
            raise Failure("the %dx%d icon pixmap is blank" % (w, h))

    # The menu is exported, with the Settings items and marks from the store.
    if str(item.prop("Menu")) in ("", "/", "/NO_DBUSMENU"):
        raise Failure("the item has no menu: %s" % item.prop("Menu"))
    first = item.open_menu()
    labels = [text for _i, text, _k, _s in first]
    if labels != MENU_LABELS:
        raise Failure("the menu holds %r" % labels)
    want = {t: ("checkmark", 0) for t in CHECKABLE}
    if marks(first) != want:
        raise Failure("first marks %r, expected %r" % (marks(first), want))

    # Another program changes the store: the next opening shows it.
    desktop.x([reg, "add", "HKCU\\SOFTWARE\\Korvanta", "/v", "RunOtherApp", "/t", "REG_DWORD",
               "/d", "1", "/f"])
    want["Auto_Run Ostrel"] = ("checkmark", 1)
    second = marks(item.open_menu())
    if second != want:
        raise Failure("after the store changed the marks are %r, expected %r" % (second, want))

    # "Run at Startup" chosen in the host's menu writes the autostart entry.
    item.click("Run at _Startup")
    wait_for("the autostart entry", lambda: os.path.exists(autostart), timeout=5)
    want["Run at _Startup"] = ("checkmark", 1)
    if marks(item.open_menu()) != want:
        raise Failure("after Run at Startup the marks are %r" % marks(item.open_menu()))

    # A single click on the host's icon brings a hidden window back.
    p.close_box()
    wait_for("the window to go off the client list",
             lambda: p.window not in p.client_list(), timeout=5)
    icon = host_icon(desktop)
    cx, cy = icon["x"] + icon["w"] - icon["h"] // 2, icon["y"] + icon["h"] // 2
    desktop.x(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
    wait_for("the window back on the client list", lambda: p.window in p.client_list(),
             timeout=5)
    wait_for("the window to be viewable", lambda: p.map_state(p.window) == "IsViewable")

    # A right-click on the icon: the host draws the menu it read over D-Bus.
    desktop.x(["xdotool", "mousemove", str(cx), str(cy), "click", "3"])
    host_pid = desktop.proc_of("gtk-sni-tray-standalone").pid

    def host_menu():
        ids = desktop.x(["xdotool", "search", "--onlyvisible", "--pid", str(host_pid)],
                        check=False).split()
        for wid in ids:
            g = p.geometry(int(wid))
            if g["h"] > 100:
                return g
        return None

    menu_box = wait_for("the host's menu", host_menu, timeout=5)
    time.sleep(0.5)
    if p.popup_menu():
        raise Failure("the program opened a menu of its own beside the host's")
    shot = desktop.screenshot("sni-menu.png")
    if icon_colours(desktop, shot, menu_box) < 4:
        raise Failure("the host's menu is blank")
    desktop.x(["xdotool", "key", "Escape"])
    wait_for("the host's menu to close", lambda: not host_menu(), timeout=5)

    # A new host finds the item with the watcher and shows its icon.
    def icon_shown(name):
        def drawn():
            shot = desktop.screenshot(name)
            box = host_icon(desktop)
            return icon_colours(desktop, shot, {"x": box["x"] + box["w"] - box["h"],
                                                "y": box["y"], "w": box["h"],
                                                "h": box["h"]}) >= 8
        try:
            return wait_for("the icon in the host's bar", drawn, timeout=5, interval=0.3)
        except Failure:
            return False

    desktop.end("gtk-sni-tray-standalone")
    desktop.start_host()
    if not icon_shown("sni-host-restarted.png"):
        raise Failure("the restarted host shows no icon")

    # The watcher and the host going away give a window hidden in the tray
    # back to the taskbar; coming back, they get the item again.
    p.close_box()
    wait_for("the window to go off the client list",
             lambda: p.window not in p.client_list(), timeout=5)
    desktop.end("gtk-sni-tray-standalone")
    desktop.end("status-notifier-watcher")
    wait_for("the window back on the taskbar", lambda: p.window in p.client_list(), timeout=5)
    desktop.start_watcher()
    desktop.start_host()
    name = wait_for("the item registered again", lambda: our_item(desktop, p), timeout=10)
    item = Item(desktop, name)
    if [t for _i, t, _k, _s in item.open_menu()] != MENU_LABELS:
        raise Failure("the menu after the host came back is not the Settings menu")
    if not icon_shown("sni-host-back.png"):
        raise Failure("the host shows no icon after it came back")

    # "Exit" chosen in the host's menu ends the program with status 0.
    item.click("_Exit")
    wait_for("the program to end", lambda: not p.alive(), timeout=10)
    if p.proc.returncode != 0:
        raise Failure("the program ended with %s" % p.proc.returncode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if dbus is None:
        missing.append("python3-dbus")
    if missing:
        print("SKIPPED: needs " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return SKIP
    desktop = SniDesktop(args.artifacts)
    stale = os.path.join(args.artifacts, "failure-sni.png")
    if os.path.exists(stale):
        os.remove(stale)
    try:
        run(desktop, args)
        print("PASS sni")
        return 0
    except (Failure, dbus.DBusException) as e:
        print("FAIL sni: %s" % e)
        try:
            print("screenshot: " + desktop.screenshot("failure-sni.png"))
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


try:
    import dbus
    import dbus.bus
except ImportError:
    dbus = None

if __name__ == "__main__":
    sys.exit(main())
