"""The interactive viewer, end to end, on a virtual X server.

Each test starts its own Xvfb on a free display, then the driver process
(viewer_driver.py), then a plotting script in a child interpreter. The
script first saves the PNGs of the views the window should show, then
opens its windows; the driver finds each window, sends keys, wheel turns,
clicks and drags, compares screenshots with those PNGs and closes the
window. A window shows the same pixels as the saved figure of its view,
except for the viewer's own controls (the view readout, the revolve button
and the frame slider), which are masked. Every wait is bounded: the script
is killed if a window never closes.

Without any display the viewer fails at once with the window library's
message, and the window library is loaded only when a window is asked for.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "viewer_driver.py")
SCRIPT_TIMEOUT = 120
READOUT = [580, 10, 789, 35]
REVOLVE_BUTTON = [10, 10, 159, 35]
SLIDER_BAND = [0, 545, 799, 599]
# Above a frame slider the colour bar ends higher than in a saved figure,
# clear of the slider's label.
COLORBAR_COLUMN = [700, 40, 799, 599]
ISO_PITCH = 35.264389682754654

# The plotting scripts share these builders.
PRELUDE = textwrap.dedent("""
    import sys, threading
    from _rororide import Coords, Evolution, Mesh, NodeField
    out = sys.argv[1]

    def square_mesh(n, coords=None, x0=0.0):
        coords = coords or Coords(2)
        ids = {(i, j): coords.add_node([x0 + i / n, j / n]) for j in range(n + 1) for i in range(n + 1)}
        mesh = Mesh(coords, "QUA4")
        for j in range(n):
            for i in range(n):
                mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
        return mesh

    def node_field(mesh, names, value):
        f = NodeField(mesh, names)
        part = mesh[0]
        for c in range(part.cell_count()):
            for node in part[c].nodes():
                x, y = node.position()[:2]
                for k, name in enumerate(names):
                    f[0].set_value(node, name, value(k, x, y))
        return f
""")


def require_tools():
    missing = [t for t in ("Xvfb", "xdotool", "xwd") if shutil.which(t) is None]
    if missing:
        pytest.fail(f"{', '.join(missing)} missing: run tools/setup.sh (Debian packages xvfb, xdotool, x11-apps)")


@pytest.fixture
def xserver():
    """A virtual X server on a display number it picks itself."""
    require_tools()
    r, w = os.pipe()
    # Only the abstract local socket, no socket file: the suite runs in
    # several processes side by side, and a server of another process
    # exiting on the same display number as this one's would unlink the
    # socket file this one listens on (the clients then find no display);
    # a number whose abstract socket is still held is passed over.
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-nolisten", "unix"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        ready, _, _ = select.select([r], [], [], 20)
        number = os.read(r, 64).decode().strip() if ready else ""
        if not number:
            pytest.fail("Xvfb did not report a display within 20 s")
        yield f":{number}"
    finally:
        os.close(r)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def base_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env.update(extra)
    return env


def drive(display, tmp_path, script, windows):
    """Runs the driver with `windows` (its plan) and then `script`; returns
    the script's output and the driver's report. A run whose first window
    found no display at all is run once more: on a loaded machine the
    virtual server has been seen to refuse one connection of four runs of
    the suite side by side, which is the server's, not the viewer's."""
    try:
        return drive_once(display, tmp_path, script, windows)
    except NoDisplay:
        time.sleep(1.0)
        return drive_once(display, tmp_path, script, windows)


class NoDisplay(Exception):
    pass


def drive_once(display, tmp_path, script, windows):
    report = tmp_path / "report.json"
    plan = {"display": display, "report": str(report), "windows": windows}
    (tmp_path / "plan.json").write_text(json.dumps(plan))
    env = base_env(DISPLAY=display)
    driver = subprocess.Popen([sys.executable, DRIVER, str(tmp_path / "plan.json")], env=env)
    try:
        run = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script), str(tmp_path)], env=env,
                             capture_output=True, text=True, timeout=SCRIPT_TIMEOUT)
        driver.wait(60)
    except subprocess.TimeoutExpired:
        pytest.fail("a viewer window never closed")
    finally:
        if driver.poll() is None:
            driver.kill()
            driver.wait()
    if run.returncode != 0 and "no display available" in run.stderr:
        raise NoDisplay(run.stderr)
    assert run.returncode == 0, run.stderr
    result = json.loads(report.read_text())
    assert result["error"] is None, result["error"]
    for window in result["windows"]:
        assert window["closed"], window
        for step in window["steps"]:
            assert step["differing"] == 0, (window["name"], step)
    assert len(result["windows"]) == len(windows)
    return run.stdout


def step(label, expect, do=(), mask=(READOUT,)):
    return {"label": label, "expect": expect, "do": list(do), "mask": list(mask)}


def click(x, y, button=1):
    """xdotool commands: move into the window at (x, y), then click."""
    return [["mousemove", "--window", "{win}", x, y], ["click", button]]


def returned(out):
    """The plotting script ran past its last window."""
    return out.splitlines()[-1:] == ["returned"]


def test_mesh_window_keys_wheel_drag_reuse_and_threads(xserver, tmp_path):
    t = str(tmp_path)
    script = f"""
        mesh = square_mesh(2)
        mesh.plot(save=f"{{out}}/default.png")
        mesh.plot(save=f"{{out}}/noaxes.png", show_axes=False)
        mesh.plot(save=f"{{out}}/zoom.png", show_axes=False, view=(45.0, {ISO_PITCH}, 1.15))
        mesh.plot(save=f"{{out}}/turned.png", show_axes=False, view=(41.0, {ISO_PITCH}, 1.15))

        # The first window makes this thread the owner of the event loop;
        # the second reuses it and starts from a fresh view.
        assert mesh.plot() is None
        mesh.plot(title="second")

        # Another thread is refused, and nothing is left open by the refusal.
        worker_out = []
        def worker():
            try:
                mesh.plot()
                worker_out.append("not refused")
            except RuntimeError as e:
                worker_out.append(str(e))
        th = threading.Thread(target=worker)
        th.start()
        th.join(60)
        print("worker:", worker_out)
        mesh.plot(title="third")
        print("returned")
    """
    windows = [
        {"name": "rororide", "steps": [
            step("opened", f"{t}/default.png"),
            step("key a", f"{t}/noaxes.png", do=[["key", "a"]]),
            step("wheel", f"{t}/zoom.png", do=click(400, 300, button=4)),
            step("drag", f"{t}/turned.png", do=[["mousemove", "--window", "{win}", 400, 300], ["mousedown", 1],
                                                ["mousemove", "--window", "{win}", 410, 300], ["mouseup", 1]]),
        ]},
        {"name": "second", "steps": [step("fresh view", f"{t}/default.png")]},
        {"name": "third", "steps": [step("after the refusal", f"{t}/default.png")]},
    ]
    out = drive(xserver, tmp_path, script, windows)
    assert "worker: ['viewer (SDL): the window library runs one event loop per process, and another thread " \
           "owns it" in out
    assert returned(out)


def test_field_window_cycles_components_with_tab_and_the_button(xserver, tmp_path):
    t = str(tmp_path)
    script = """
        mesh = square_mesh(2)
        f = node_field(mesh, ["T", "U"], lambda k, x, y: x if k == 0 else y * y)
        mesh.plot(field=f, save=f"{out}/T.png", show_axes=False)
        mesh.plot(field=f, component="U", save=f"{out}/U.png", show_axes=False)
        mesh.plot(field=f, show_axes=False, title="field window")
        print("returned")
    """
    windows = [{"name": "field window", "steps": [
        step("T", f"{t}/T.png"),
        step("tab", f"{t}/U.png", do=[["key", "Tab"]]),
        step("button", f"{t}/T.png", do=click(400, 20)),
    ]}]
    assert returned(drive(xserver, tmp_path, script, windows))


def test_axisymmetric_window_toggles_the_revolved_body(xserver, tmp_path):
    t = str(tmp_path)
    script = """
        mesh = square_mesh(2, Coords.axisymmetric(), x0=1.0)
        mesh.plot(save=f"{out}/flat.png", show_axes=False)
        mesh.plot(save=f"{out}/body.png", show_axes=False, revolve=True, revolve_angle=270.0)
        mesh.plot(show_axes=False, revolve=True, revolve_angle=270.0, title="section")
        print("returned")
    """
    mask = (READOUT, REVOLVE_BUTTON)
    windows = [{"name": "section", "steps": [
        step("revolved", f"{t}/body.png", mask=mask),
        step("key r", f"{t}/flat.png", do=[["key", "r"]], mask=mask),
        step("button", f"{t}/body.png", do=click(50, 20), mask=mask),
    ]}]
    assert returned(drive(xserver, tmp_path, script, windows))


def test_evolution_window_steps_through_frames(xserver, tmp_path):
    t = str(tmp_path)
    script = """
        mesh = square_mesh(2)
        evo = Evolution([(s, node_field(mesh, ["T"], lambda k, x, y, s=s: s * x + y)) for s in (0.0, 1.0, 2.0)])
        # Under the window's slider the picture is fitted to the rows above
        # its band, as a saved mesh figure's picture above its title strip.
        for i, s in enumerate((0.0, 1.0, 2.0)):
            frame = node_field(mesh, ["T"], lambda k, x, y, s=s: s * x + y)
            mesh.plot(field=frame, save=f"{out}/f{i}.png", show_axes=False, vmin=0.0, vmax=3.0, title="frames")
        # The window opens on the first frame whatever `frame` says.
        evo.plot(mesh=mesh, frame=2, show_axes=False, vmin=0.0, vmax=3.0)
        print("returned")
    """
    mask = (READOUT, SLIDER_BAND, COLORBAR_COLUMN)
    windows = [{"name": "rororide", "steps": [
        step("frame 0", f"{t}/f0.png", mask=mask),
        step("right", f"{t}/f1.png", do=[["key", "Right"]], mask=mask),
        step("slider end", f"{t}/f2.png", do=click(745, 576), mask=mask),
        step("left", f"{t}/f1.png", do=[["key", "Left"]], mask=mask),
    ]}]
    assert returned(drive(xserver, tmp_path, script, windows))


def test_every_kind_of_window_shows_its_saved_picture(xserver, tmp_path):
    t = str(tmp_path)
    script = """
        from _rororide import ElementField, FiniteElementSpace, SubEvolution
        mesh = square_mesh(2)
        f = node_field(mesh, ["T"], lambda k, x, y: x + 2 * y)
        fes = FiniteElementSpace(mesh)
        e = ElementField(fes, ["s"])
        for c in range(4):
            e[0].set_cell_uniform(c, "s", float(c))
        curve = SubEvolution([(0.0, 1.0), (1.0, 3.0), (2.0, 2.0)])
        plots = [
            ("sub", lambda **kw: mesh[0].plot(field=f, smooth=0, **kw)),
            ("wire", lambda **kw: mesh.plot(wireframe=True, view=(20.0, 60.0, 0.8), **kw)),
            ("points", lambda **kw: f.plot(**kw)),
            ("element", lambda **kw: e.plot(**kw)),
        ]
        for name, plot in plots:
            plot(save=f"{out}/{name}.png")
        curve.plot(save=f"{out}/curve.png")
        for name, plot in plots:
            plot(title=name)
        # A curve window carries the default title; the chart has no triad.
        curve.plot(show_axes=True)
        print("returned")
    """
    windows = [{"name": name, "steps": [step(name, f"{t}/{name}.png")]}
               for name in ("sub", "wire", "points", "element")]
    windows.append({"name": "rororide", "steps": [step("curve", f"{t}/curve.png")]})
    assert returned(drive(xserver, tmp_path, script, windows))


# Sends an event to a window id no client holds, on a connection of its own,
# and waits for the server's answer: Xlib then reports BadWindow.
SEND_TO_A_WINDOW_GONE = """
        import ctypes, ctypes.util
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        dpy = x.XOpenDisplay(None)
        event = (ctypes.c_long * 24)()
        event[0] = 33  # a client message (type), in 32-bit words (format)
        event[6] = 32
        x.XSendEvent(dpy, 0x3fffff0, 0, 0, event)
        x.XSync(dpy, 0)
"""


def test_an_x_error_about_a_window_already_gone_leaves_the_script_running(xserver, tmp_path):
    # Xlib's default handler ends the process on any error; under load SDL
    # sent an event to a viewer window already destroyed, and the script
    # died with status 1 between two windows.
    t = str(tmp_path)
    script = """
        mesh = square_mesh(1)
        mesh.plot(save=f"{out}/m.png")
        mesh.plot()
    """ + SEND_TO_A_WINDOW_GONE + """
        print("returned")
    """
    windows = [{"name": "rororide", "steps": [step("mesh", f"{t}/m.png")]}]
    assert returned(drive(xserver, tmp_path, script, windows))


def test_ctrl_c_stays_with_python_while_a_window_is_open(xserver, tmp_path):
    # The window library installs no signal handler: the interrupt waits for
    # the window to close and then reaches Python as KeyboardInterrupt.
    t = str(tmp_path)
    script = """
        import os, signal
        # Python's own handler, also when started with SIGINT ignored (as the
        # background jobs of a non-interactive shell are).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        mesh = square_mesh(1)
        mesh.plot(save=f"{out}/m.png")
        with open(f"{out}/pid", "w") as pid:
            pid.write(str(os.getpid()))
        try:
            mesh.plot()
            for _ in range(1000):
                pass
            print("not interrupted")
        except KeyboardInterrupt:
            print("interrupted")
    """
    windows = [{"name": "rororide", "steps": [
        step("opened", f"{t}/m.png"),
        dict(step("still open after Ctrl-C", f"{t}/m.png", do=[["key", "a"], ["key", "a"]]), interrupt=f"{t}/pid"),
    ]}]
    assert drive(xserver, tmp_path, script, windows).splitlines()[-1] == "interrupted"


def test_termination_signal_ends_the_process_while_a_window_is_open(xserver, tmp_path):
    # The window library would otherwise catch SIGTERM and turn it into a
    # quit event, and the process would live on.
    sys.path.insert(0, HERE)
    try:
        from viewer_driver import find_window
    finally:
        sys.path.remove(HERE)
    env = base_env(DISPLAY=xserver)
    script = PRELUDE + "square_mesh(1).plot(title='terminate me')\nprint('returned')\n"
    proc = subprocess.Popen([sys.executable, "-c", script, str(tmp_path)], env=env, stdout=subprocess.PIPE)
    try:
        find_window("terminate me", env, set(), time.monotonic() + 30)
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(20) == -signal.SIGTERM
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.mark.parametrize("env", [{}, {"SDL_VIDEODRIVER": "dummy"}, {"SDL_VIDEODRIVER": "offscreen"}],
                         ids=["no display", "dummy driver", "offscreen driver"])
def test_without_a_display_the_viewer_fails_at_once(env):
    # Never an invisible window whose close would never come; the window
    # library is loaded at the first viewer call, not on import.
    script = PRELUDE + textwrap.dedent("""
        def sdl_loaded():
            with open("/proc/self/maps") as f:
                return "libSDL2" in f.read()
        mesh = square_mesh(1)
        print("loaded on import:", sdl_loaded())
        for call in (lambda: mesh.plot(), lambda: mesh[0].plot(field=node_field(mesh, ["T"], lambda k, x, y: x))):
            try:
                call()
                print("no error")
            except RuntimeError as e:
                print("error:", e)
        print("loaded after:", sdl_loaded())
    """)
    run = subprocess.run([sys.executable, "-c", script, "."], env=base_env(**env), capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "loaded on import: False"
    assert len(lines) == 4 and all(l.startswith("error: viewer (SDL): no display available: ") for l in lines[1:3])
    assert lines[3] == "loaded after: True"
