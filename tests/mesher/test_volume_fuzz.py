"""A short fixed-seed run of the random-envelope harness
(tests/fuzz/volume_meshers.py): boxes, tori, star-shaped and
near-degenerate envelopes through both volume meshers, each call in a
child process. Every output must pass the harness's independent checks
or be a refusal; no child may die on a signal or overrun the time limit.
The long runs (thousands of inputs) are made by hand with the same
script."""
import os
import subprocess
import sys

import pytest

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "volume_meshers.py")


# The harness's work is the meshers' (in its children), not the
# allocator's: left out of the spilling run, which runs both volume meshers
# in their own tests (as the surface harness's runs are).
@pytest.mark.plain_only
def test_random_envelopes_give_valid_meshes_or_refusals():
    run = subprocess.run([sys.executable, HARNESS, "--quick", "--count", "30", "--seed", "7", "--jobs", "2"],
                         capture_output=True, text=True, timeout=300)
    lines = run.stdout.strip().splitlines()
    assert run.returncode == 0, run.stdout + run.stderr
    tally = {line.split(":")[0]: line for line in lines[-2:]}
    for mesher in ("tet", "layers"):
        assert "invalid 0, signal 0, timeout 0, harness 0" in tally[mesher]
        # Some of the inputs are meshed, not all refused.
        ok = int(tally[mesher].split("ok ")[1].split(",")[0])
        assert ok > 0, tally[mesher]
