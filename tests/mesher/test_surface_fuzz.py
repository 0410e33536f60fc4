"""A short, fixed-seed run of the surface mesher fuzzing harness
(tests/fuzz/surface_meshers.py): random and near-degenerate contours through
every surface mesher and improver in child processes; no signal, no time
out, no internal error and no invalid mesh."""
import os
import subprocess
import sys

import pytest

HARNESS = os.path.join(os.path.dirname(__file__), "..", "fuzz", "surface_meshers.py")


# The harness's work is the meshers' (in its children), not the
# allocator's: the two runs of it below are left out of the spilling run,
# which runs every mesher and improver in their own tests.
@pytest.mark.plain_only
def test_a_short_fuzzing_run_finds_no_fault():
    proc = subprocess.run([sys.executable, HARNESS, "--count", "60", "--seed", "7001", "--jobs", "2",
                           "--time-limit", "60"], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    tallies = [l for l in proc.stdout.splitlines() if l.split(":")[0] in
               ("pave", "grid", "grid2", "tri", "quad", "cleanup", "merge", "regularize")]
    assert len(tallies) == 8
    # Most inputs are meshed, not refused.
    assert all(int(l.split("ok ")[1].split(",")[0]) >= 15 for l in tallies), tallies


@pytest.mark.plain_only
def test_a_short_run_of_the_long_contour_families_finds_no_fault():
    """Spirals, graded triangles, airfoils, Koch outlines and nested loops
    (a wrongly wound island must be refused naming both loops), through the
    five meshers; every quadrangle within the corner bound."""
    proc = subprocess.run([sys.executable, HARNESS, "--kinds", "new", "--count", "6", "--seed", "9001", "--jobs", "2",
                           "--mesher", "pave,grid,grid2,tri,quad", "--time-limit", "60"],
                          capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    tallies = [l for l in proc.stdout.splitlines() if l.split(":")[0] in ("pave", "grid", "grid2", "tri", "quad")]
    assert len(tallies) == 5


@pytest.mark.parametrize("seed, mesher", [
    # A contour on a tilted plane with two nodes 34 apart at coordinates of
    # 1e11; the corner at the second turns left in the meshing plane and
    # right in space. The paver returned a quad turned back there.
    (409299, "pave"),
    # A doubled star of 11 nodes on a tilted plane at a scale of 1e-10:
    # the Delaunay mesher returned a contour triangle turned back in space,
    # in both of its modes.
    (945679, "tri"),
    (945679, "quad"),
    # A 2-D contour at 1e-10 with two nodes one unit in the last place
    # apart: the harness judged corners on positions shifted by the
    # contour's centre, where the two came out equal, and called a valid
    # cell flat. Corners are judged on the positions themselves.
    (970484, "cleanup"),
])
def test_fuzzing_finds_with_doubled_nodes_are_meshed_validly_or_refused(seed, mesher):
    proc = subprocess.run([sys.executable, HARNESS, "--count", "1", "--seed", str(seed), "--mesher", mesher],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    assert "invalid 0" in proc.stdout
