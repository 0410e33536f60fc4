"""Drives viewer windows on an X display, as a user would, and checks them.

Run as a separate process before the plotting script starts:

    python viewer_driver.py PLAN.json

The plan names the display, the report file and, in order, the windows to
expect. For each window (found by its exact title) it runs the steps: each
step sends input with xdotool, then takes screenshots with xwd until the
window shows the expected picture (a PNG saved from the same view) outside
the masked rectangles, or the step's time runs out. Finally it closes the
window the way a window manager does (a WM_DELETE_WINDOW message). Every
wait is bounded. The report (JSON) lists each step's outcome; on a
mismatch the last screenshot is kept next to the report for inspection.
"""
import ctypes
import ctypes.util
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

FIND_TIMEOUT = 30.0
STEP_TIMEOUT = 10.0


def run(args, env, timeout=10.0):
    return subprocess.run(args, env=env, capture_output=True, text=False, timeout=timeout)


def visible_windows(name, env):
    """The mapped windows titled exactly `name`. (xdotool's own --name
    search skips titles set as UTF-8, as SDL sets them; its getwindowname
    reads them.)"""
    r = run(["xdotool", "search", "--onlyvisible", "--class", "."], env)
    found = []
    for wid in r.stdout.split():
        title = run(["xdotool", "getwindowname", wid], env).stdout.decode(errors="replace").rstrip("\n")
        if title == name:
            found.append(int(wid))
    return found


def find_window(name, env, seen, deadline):
    """The id of a mapped window titled exactly `name` not handled before."""
    while time.monotonic() < deadline:
        ids = [i for i in visible_windows(name, env) if i not in seen]
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise TimeoutError(f"no window titled {name!r} appeared")


def screenshot(wid, env):
    """The window's pixels as an H × W × 3 uint8 array (xwd, ZPixmap)."""
    data = run(["xwd", "-silent", "-id", str(wid)], env).stdout
    if len(data) < 100:
        return None
    h = np.frombuffer(data[:100], dtype=">u4")
    header_size, depth, width, height = int(h[0]), int(h[3]), int(h[4]), int(h[5])
    byte_order, bpp, bytes_per_line, ncolors = int(h[7]), int(h[11]), int(h[12]), int(h[19])
    masks = int(h[14]), int(h[15]), int(h[16])
    if bpp != 32 or depth != 24:
        raise RuntimeError(f"unexpected X visual: depth {depth}, {bpp} bits per pixel")
    start = header_size + 12 * ncolors
    raw = np.frombuffer(data[start:start + bytes_per_line * height], dtype="<u4" if byte_order == 0 else ">u4")
    if raw.size < bytes_per_line // 4 * height:
        return None
    px = raw.reshape(height, bytes_per_line // 4)[:, :width]
    out = np.empty((height, width, 3), dtype=np.uint8)
    for i, m in enumerate(masks):
        shift = (m & -m).bit_length() - 1
        out[:, :, i] = (px & m) >> shift
    return out


def differing(shot, expected, masks):
    """How many pixels differ outside the masks (inclusive rectangles)."""
    if shot is None or shot.shape != expected.shape:
        return -1
    diff = np.any(shot != expected, axis=2)
    for x0, y0, x1, y1 in masks:
        diff[y0:y1 + 1, x0:x1 + 1] = False
    return int(diff.sum())


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
x_errors = []


@X_ERROR_HANDLER
def record_x_error(display, event):
    # Xlib's default handler ends the process on any error, and the test
    # would then wait for a report that never comes: a request about a
    # window the viewer has already destroyed (BadWindow, code 3) is
    # recorded instead, and the report says so.
    x_errors.append(int(event.contents.error_code))
    return 0


def close_window(display, wid):
    """Asks the window to close, as a window manager's close button does.
    The X error codes the request met, if any (3: the window was already
    gone)."""
    path = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(path)
    x.XSetErrorHandler.restype = ctypes.c_void_p
    x.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
    x.XSetErrorHandler(record_x_error)
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    del x_errors[:]
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
        # The server's answer (an error, if any) is read before the
        # connection closes.
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)
    return list(x_errors)


def drive(plan):
    env = dict(os.environ, DISPLAY=plan["display"])
    out_dir = os.path.dirname(plan["report"])
    windows = []
    seen = set()
    for wi, window in enumerate(plan["windows"]):
        result = {"name": window["name"], "steps": [], "closed": False}
        windows.append(result)
        wid = find_window(window["name"], env, seen, time.monotonic() + FIND_TIMEOUT)
        seen.add(wid)
        try:
            run_steps(wid, wi, window, env, out_dir, result)
        finally:
            errors = close_window(plan["display"], wid)
            if errors:
                result["close_errors"] = errors
        # The window goes away once the viewer has handled the request.
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline and wid in visible_windows(window["name"], env):
            time.sleep(0.1)
        result["closed"] = wid not in visible_windows(window["name"], env)
    return windows


def run_steps(wid, wi, window, env, out_dir, result):
    # Keys go to the focused window.
    run(["xdotool", "windowfocus", str(wid)], env)
    for si, step in enumerate(window.get("steps", [])):
        if "interrupt" in step:  # Ctrl-C to the process whose pid the file holds
            with open(step["interrupt"]) as f:
                os.kill(int(f.read()), signal.SIGINT)
        for cmd in step.get("do", []):
            r = run(["xdotool"] + [str(wid) if a == "{win}" else str(a) for a in cmd], env)
            if r.returncode != 0:
                raise RuntimeError(f"xdotool {cmd} failed: {r.stderr.decode(errors='replace')}")
        expected = np.asarray(Image.open(step["expect"]).convert("RGB"))
        masks = step.get("mask", [])
        deadline = time.monotonic() + STEP_TIMEOUT
        count = -1
        shot = None
        while time.monotonic() < deadline:
            shot = screenshot(wid, env)
            count = differing(shot, expected, masks)
            if count == 0:
                break
            time.sleep(0.1)
        result["steps"].append({"step": step.get("label", si), "differing": count})
        if count != 0 and shot is not None:
            Image.fromarray(shot).save(os.path.join(out_dir, f"shot-{wi}-{si}.png"))


def main():
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    report = {"windows": [], "error": None}
    try:
        report["windows"] = drive(plan)
    except Exception as e:  # reported to the test, which fails with it
        report["error"] = f"{type(e).__name__}: {e}"
    with open(plan["report"], "w") as f:
        json.dump(report, f)


if __name__ == "__main__":
    main()
