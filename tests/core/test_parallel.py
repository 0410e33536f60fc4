"""The work-stealing pool's threads and process signals.

The kernel hands a process signal (Ctrl-C, an alarm) to any thread that
does not block it, and the interpreter acts at once only on one its main
thread received: one a pool thread took waited for the next explicit poll,
perhaps in a later call. Every thread the pool starts must block them,
and the thread that hands it work must get its own mask back."""
import json
import os
import subprocess
import sys

import pytest

# Runs parallel work in a fresh interpreter and prints, for the threads
# that appeared during it and for the main thread, the signals each blocks.
CHILD = r"""
import json, os, signal, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from test_plot_real_meshes import tri_square, TOP
from _rororide import Coords

def blocked(tid):
    for line in open(f"/proc/self/task/{tid}/status"):
        if line.startswith("SigBlk:"):
            mask = int(line.split()[1], 16)
    return [s for s in range(1, 65) if mask >> (s - 1) & 1]

# Handlers, as a program's own (Ctrl-C's too: a child started in the
# background may begin with it ignored); a signal left to its default
# action, or ignored, acts the same whichever thread takes it.
signal.signal(signal.SIGINT, signal.default_int_handler)
for sig in (signal.SIGALRM, signal.SIGTERM, signal.SIGUSR1):
    signal.signal(sig, lambda *_: None)
before = set(os.listdir("/proc/self/task"))
mesh, field = tri_square(60)
mesh.plot(save=os.path.join(sys.argv[2], "f.svg"), field=field, smooth=0, view=TOP)
mesh.plot(save=os.path.join(sys.argv[2], "f.png"), field=field, view=TOP)
new = sorted(set(os.listdir("/proc/self/task")) - before)
print(json.dumps({"main": blocked(os.getpid()), "pool": {t: blocked(t) for t in new}}))
"""


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="a pool of one thread starts no thread")
def test_pool_threads_block_process_signals_and_the_caller_keeps_its_mask(tmp_path):
    import signal
    viz = os.path.join(os.path.dirname(os.path.dirname(__file__)), "viz")
    out = subprocess.run([sys.executable, "-c", CHILD, viz, str(tmp_path)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    seen = json.loads(out.stdout)
    assert seen["main"] == []
    assert seen["pool"], "the parallel drawing started no pool thread"
    for tid, sigs in seen["pool"].items():
        for sig in (signal.SIGINT, signal.SIGALRM, signal.SIGTERM, signal.SIGUSR1):
            assert sig in sigs, f"pool thread {tid} takes {signal.Signals(sig).name}"
        # A fault is raised on the faulting thread: blocked, a crash would hang.
        for sig in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT):
            assert sig not in sigs, f"pool thread {tid} blocks {signal.Signals(sig).name}"
