"""Ctrl-C at any moment of a long pave_volume call: a child process runs
the call on an STL-like cylinder (266 sides of two tall triangles, caps
fanned from one rim node: the fan's apex is in 264 triangles), and SIGINT
sent at several moments of it must end the call with KeyboardInterrupt
("computation interrupted") within half a second. On this body the
untangling of the slides once searched the apex's best move among some
10^11 trials, with no poll: the call never ended and ignored Ctrl-C."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent("""
    import math, os, sys, time
    import _rororide as r
    n = 266
    ring = [(math.cos(2 * math.pi * k / n), math.sin(2 * math.pi * k / n)) for k in range(n)]
    points = [[x, y, 0.0] for x, y in ring] + [[x, y, 10.0] for x, y in ring]
    facets = []
    for i in range(n):
        j = (i + 1) % n
        facets += [[i, j, n + j], [i, n + j, n + i]]
    for i in range(1, n - 1):
        facets += [[0, i + 1, i], [n, n + i, n + i + 1]]
    c = r.Coords(3)
    ids = [c.add_node(p) for p in points]
    m = r.Mesh(c, "TRI3")
    for f in facets:
        m[0].add_cell([ids[i] for i in f])
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # the layers' warnings
    print("start", flush=True)
    try:
        r.pave_volume(m, layers=3, thickness=0.954)
        print("ended", flush=True)
    except KeyboardInterrupt as e:
        print(f"interrupted {time.monotonic()!r} {e}", flush=True)
    except RuntimeError:
        print("ended", flush=True)
""")

# How long after SIGINT the call must have raised.
PROMPT = 0.5


# A call that runs longer than this is taken as this long.
LONGEST = 30.0


@pytest.fixture(scope="module")
def call_seconds():
    """How long the call runs here, start to end, uninterrupted (at most
    LONGEST: a call that would not end is ended there)."""
    p = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "start"
        started = time.monotonic()
        p.communicate(timeout=LONGEST)
        return time.monotonic() - started
    except subprocess.TimeoutExpired:
        return LONGEST
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


@pytest.mark.plain_only
@pytest.mark.parametrize("share", [0.05, 0.25, 0.5, 0.85])
def test_sigint_at_any_moment_of_a_long_call_raises_keyboard_interrupt(share, call_seconds):
    # The moments are shares of the call's own length here, so that each
    # falls inside it however fast the machine or the call.
    after = share * call_seconds
    p = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "start"
        time.sleep(after)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if out.startswith("ended"):
        pytest.skip(f"the call ended before the signal at {after:.2f} s")
    word, at, message = out.split(" ", 2)
    assert word == "interrupted"
    assert message.strip() == "computation interrupted"
    assert float(at) - sent < PROMPT
