"""Inputs that once crashed a surface mesher, ran it away or came back as
an invalid mesh: each now gives a valid filling of its contour (checked
independently) or a refusal with a message, in a child process so that a
crash fails the test instead of killing the run."""
import json
import os
import select
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

DATA = os.path.join(os.path.dirname(__file__), "..", "data", "meshers")
HERE = os.path.dirname(__file__)

CDT = sorted(f for f in os.listdir(DATA) if f.startswith("cdt_"))


# One interpreter, started on first use, runs the tests' bodies one after
# another: a body that crashes it or runs past its time fails its test, and
# the next body starts a new one. (An interpreter per body spent most of
# these tests' time importing numpy and the helpers.) It reads one body per
# line (JSON) and answers each with one line: what the body printed and the
# traceback it raised, if any.
_SERVE = textwrap.dedent(f"""
    import contextlib, io, json, os, sys, traceback
    sys.path.insert(0, {HERE!r})
    import numpy as np
    import _rororide
    from planar_checks import check_planar, cells_of, widest_quad_corner
    from test_pave_surface import contour_of, snapshot
    names = {{k: getattr(_rororide, k) for k in dir(_rororide) if not k.startswith("_")}}
    names.update(np=np, check_planar=check_planar, cells_of=cells_of, widest_quad_corner=widest_quad_corner,
                 contour_of=contour_of, snapshot=snapshot)
    answers = os.fdopen(os.dup(1), "w")
    for line in sys.stdin:
        out, error = io.StringIO(), None
        try:
            with contextlib.redirect_stdout(out):
                exec(json.loads(line), dict(names))
        except BaseException:
            error = traceback.format_exc()
        answers.write(json.dumps([out.getvalue(), error]) + "\\n")
        answers.flush()
    """)


class _Child:
    proc = None
    errors = None


class ChildRun:
    """What a body's run gave, as subprocess.run would: returncode (0, 1 for
    an exception, a negative signal number for a crash or a time out),
    stdout and stderr."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_child(body, timeout=60):
    """Runs `body` in the serving interpreter, with numpy as np, the module's
    names and the mesher test helpers in scope; a crash or a run past
    `timeout` seconds kills it and shows as a negative return code."""
    if _Child.proc is None or _Child.proc.poll() is not None:
        # Without the spilling allocator: the child's work is a mesher's,
        # not the allocator's, and a spilled run away paver took minutes of
        # I/O. Its standard error (mesher warnings) goes to a file whose
        # end is shown when it dies.
        env = {k: v for k, v in os.environ.items() if k != "RORORIDE_SPILL_DIR"}
        _Child.errors = tempfile.TemporaryFile(mode="w+")
        _Child.proc = subprocess.Popen([sys.executable, "-c", _SERVE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=_Child.errors, text=True, bufsize=1, env=env)
    proc = _Child.proc
    proc.stdin.write(json.dumps(textwrap.dedent(body)) + "\n")
    proc.stdin.flush()
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    line = proc.stdout.readline() if ready else ""
    if not line:
        if not ready:
            proc.kill()
        code = proc.wait()
        _Child.proc = None
        _Child.errors.seek(0)
        return ChildRun(code, "", _Child.errors.read()[-4000:] + ("" if ready else f"\n(killed after {timeout} s)"))
    out, error = json.loads(line)
    return ChildRun(1 if error else 0, out, error or "")


# The work of these tests is done in children without the spilling
# allocator: the spilling run would repeat the plain one.
in_child = pytest.mark.plain_only


def outcome(proc):
    assert proc.returncode == 0, f"child failed (code {proc.returncode}):\n{proc.stderr[-2000:]}"
    return proc.stdout.strip().splitlines()[-1]


@in_child
@pytest.mark.parametrize("name", CDT)
@pytest.mark.parametrize("etype", ["TRI3", "QUA4"])
@pytest.mark.parametrize("size", [None, 0.3])
def test_doubled_corners_are_meshed_or_refused_by_triangulate_surface(name, etype, size):
    proc = run_child(f"""
        pts = np.loadtxt({os.path.join(DATA, name)!r})
        c, contour = contour_of([tuple(p) for p in pts])
        before = snapshot(c)
        try:
            m = triangulate_surface(contour, {etype!r}, size={size!r})
        except RuntimeError as e:
            assert str(e).startswith("triangulate_surface: "), e
            assert "internal error" not in str(e), e
            assert snapshot(c) == before
            print("refused", e)
        else:
            check_planar(m, contour, c, before)
            print("meshed", m.cell_count())
        """)
    assert outcome(proc).split()[0] in ("meshed", "refused")


@in_child
def test_a_front_growing_round_a_tiny_hole_is_stopped():
    """An octagon at 1e12 with a hole of 1e-4 of its size (a fuzzing find):
    relaxed along itself, the front round the hole grew outward without end
    (1.4 million cells after 600 turns, minutes); now it ends at once."""
    proc = run_child("""
        outer = [(2802961332266.5293, -789929461616.8458), (2629798588440.149, -771139759309.5957),
                 (2494484919710.468, -1026643031350.3793), (2481999694852.795, -1182278838801.7642),
                 (2748657336686.826, -1172040018512.5432), (2765025020639.6953, -1173617165305.0464),
                 (2861420596415.0737, -1102493290331.048), (2811426314826.8467, -992337393852.7788)]
        hole = [(2610386952091.9253, -943130632589.0911), (2610367262011.522, -943150322669.4945),
                (2610347571931.1187, -943130632589.0911), (2610367262011.522, -943110942508.6876)]
        c, contour = contour_of(outer, hole)
        before = snapshot(c)
        try:
            m = pave_surface(contour, "QUA4", size=165770450336.26294, all_quad=True, relax="along")
        except RuntimeError as e:
            assert snapshot(c) == before
            print("refused")
        else:
            check_planar(m, contour, c, before)
            print("meshed")
        """)
    assert outcome(proc) in ("meshed", "refused")


@in_child
@pytest.mark.parametrize("all_quad", [True])
def test_runaway_pave_ends_quickly(all_quad):
    """A front that cannot settle ends after a bounded number of turns:
    the stuck loop (about 5,000 nodes) once lost one small notch after
    another, a cell each, for 1,831 turns and 18 s before the refusal.
    Every relaxation now stops there and the paired triangulation meshes
    the domain. (Without all_quad that mesh is 344,050 quadrangles and
    69,560 triangles, about 27 processor-seconds, too long for this suite;
    the fallback without all_quad is tested on smaller contours.)"""
    proc = run_child(f"""
        import re, time
        pts = np.loadtxt({os.path.join(DATA, "runaway_pave_contour.txt")!r})
        c, contour = contour_of([tuple(p) for p in pts])
        before = snapshot(c)
        t = time.perf_counter()
        try:
            m = pave_surface(contour, "QUA4", size=0.016009987529566498, all_quad={all_quad}, relax="along")
        except RuntimeError as e:
            assert snapshot(c) == before
            turns = re.search(r"taken (\\d+) turns", str(e))
            print("refused", turns.group(1) if turns else 0, time.perf_counter() - t)
        else:
            check_planar(m, contour, c, before)
            if {all_quad}:
                assert m.element_types() == ["QUA4"]
            print("meshed", 0, time.perf_counter() - t)
        """)
    result, turns, _ = outcome(proc).split()
    assert result in ("meshed", "refused")
    assert int(turns) < 500


PLATE = [(0, 0), (10, 0), (10, 6), (0, 6)]


@in_child
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2", "triangulate_surface"])
@pytest.mark.parametrize("size", [1e-6, 1e-4, 1e-300])
def test_a_size_the_machine_cannot_hold_is_refused_before_allocating(mesher, size):
    """A 10 x 6 plate at size 1e-4 asks for 6e9 cells: refused with the
    estimated count, never an abort in the allocator or minutes of work
    (the child is killed after 60 s)."""
    etype = "TRI3" if mesher == "triangulate_surface" else "QUA4"
    proc = run_child(f"""
        c, contour = contour_of({PLATE!r})
        before = snapshot(c)
        try:
            {mesher}(contour, {etype!r}, size={size!r})
        except RuntimeError as e:
            assert snapshot(c) == before
            print(e)
        """)
    message = outcome(proc)
    assert message.startswith(f"{mesher}: size ")
    assert "cells" in message and "choose a larger size" in message


@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2", "triangulate_surface"])
def test_every_surface_mesher_words_the_size_check_alike(mesher):
    import _rororide
    from test_pave_surface import contour_of
    etype = "TRI3" if mesher == "triangulate_surface" else "QUA4"
    c, contour = contour_of(PLATE)
    with pytest.raises(RuntimeError, match=rf"^{mesher}: size must be > 0, got -1$"):
        getattr(_rororide, mesher)(contour, etype, size=-1.0)


@in_child
def test_merging_never_flips_a_valid_sliver():
    proc = run_child(f"""
        pts = np.loadtxt({os.path.join(DATA, "merge_triangles_contour_155.txt")!r})
        c, contour = contour_of([tuple(p) for p in pts])
        tri = triangulate_surface(contour, "TRI3")
        check_planar(tri, contour, c)
        before = snapshot(c)
        for improve in (merge_triangles, cleanup):
            check_planar(improve(tri), contour, c)
        print("ok")
        """)
    assert outcome(proc) == "ok"


@in_child
@pytest.mark.parametrize("relax", ["free"])
def test_a_front_that_does_not_settle_is_meshed_by_another_relaxation(relax):
    """A 284-node spiral strip whose front does not settle at this size with
    relax="free": the refusal advised relax="free" although the front ran
    relaxed "free" (given or by default). The paver now falls back to the
    relaxations that converge (and to the triangulation paired into
    quadrangles when none does): the spiral is meshed, validly. (The
    default relaxation is "free": that it is the same run is checked by
    the test below, on a small plate.)"""
    proc = run_child(f"""
        import json
        d = json.load(open({os.path.join(DATA, "spiral_284.json")!r}))
        c, contour = contour_of([tuple(p) for p in d["loops"][0]])
        before = snapshot(c)
        try:
            mesh = grid_surface2(contour, "QUA4", size=d["kwargs"]["size"], relax={relax!r})
        except RuntimeError as e:
            assert snapshot(c) == before
            print(json.dumps(str(e)))
        else:
            check_planar(mesh, contour, c, before)
            print(json.dumps("meshed"))
        """)
    assert json.loads(outcome(proc)) == "meshed"


@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_the_default_relaxation_is_free(mesher):
    """relax=None and an omitted relax mesh exactly as relax="free" (and
    not as the other relaxations, which lay this plate differently)."""
    import _rororide
    from planar_checks import digest
    from test_pave_surface import DOMAINS

    def mesh(**relax):
        return digest(getattr(_rororide, mesher)(DOMAINS["plate_with_holes"]()[1], "QUA4", size=0.7, **relax))

    free = mesh(relax="free")
    assert mesh(relax=None) == free and mesh() == free
    assert mesh(relax="along") != free and mesh(relax="none") != free


@in_child
@pytest.mark.parametrize("data", ["spiral_284.json", "graded_triangle_1372.json"])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_all_quad_answers_within_a_minute(data, mesher):
    """A 284-node spiral strip and a 1,372-node triangle with graded sides,
    with all_quad: grid_surface2 ran the spiral for minutes without an
    answer, and the triangle took 22-40 s to be refused (the smoothing and
    re-paving of a mesh already holding a thousand triangles). Each call
    now answers (a valid mesh of quadrangles, or a refusal that adds no
    node) before the child is stopped at 60 s."""
    proc = run_child(f"""
        import json
        d = json.load(open({os.path.join(DATA, data)!r}))
        c, contour = contour_of([tuple(p) for p in d["loops"][0]])
        before = snapshot(c)
        try:
            m = {mesher}(contour, "QUA4", size=d["kwargs"]["size"], relax=d["kwargs"]["relax"], all_quad=True)
        except RuntimeError as e:
            assert snapshot(c) == before
            # The refusal names all_quad and what kept the mesh from it.
            assert str(e).startswith("{mesher}: all_quad was asked for, but "), e
            assert "triangles" in str(e) or "wider than 170" in str(e), e
            print("refused")
        else:
            check_planar(m, contour, c, before)
            assert m.element_types() == ["QUA4"]
            print("meshed")
        """, timeout=60)
    assert outcome(proc) in ("meshed", "refused")


LATER_RUNGS = json.load(open(os.path.join(DATA, "all_quad_later_rungs.json")))["cases"]


@in_child
@pytest.mark.parametrize("index", range(len(LATER_RUNGS)), ids=[c["name"] for c in LATER_RUNGS])
def test_all_quad_mesh_from_a_later_rung_of_the_grid_ladder(index):
    """Contours (from the fuzzing) whose all_quad mesh the grid meshers
    find only on a later rung of their ladder of cores (a wider ring, an
    advancing core boundary, or paving without a core), after rungs that
    hand the front the same start as the one before them and are answered
    with its refusal instead of paved again. Each is still meshed with
    quadrangles only: an attempt taken for a repeat of a failed one that
    was not would refuse it. On staircase_54 the rung that meshes leaves
    two triangles after the clean-up, which the re-paving takes away: a
    front with a few triangles must still reach it."""
    case = LATER_RUNGS[index]
    proc = run_child(f"""
        case = {case!r}
        c, contour = contour_of(*[[tuple(p) for p in l] for l in case["loops"]])
        before = snapshot(c)
        m = globals()[case["mesher"]](contour, "QUA4", all_quad=True, **case["kwargs"])
        check_planar(m, contour, c, before)
        assert m.element_types() == ["QUA4"], m.element_types()
        print("meshed")
        """)
    assert outcome(proc) == "meshed"
