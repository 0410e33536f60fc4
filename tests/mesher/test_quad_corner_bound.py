"""No paved or grid quadrangle comes back with a corner wider than 170°: on
airfoil outlines with a sharp trailing edge and cosine spacing the front
laid cells over two contour segments straight to thousandths of a degree
(corners of 179.997°, scaled Jacobian 4e-5), and the grid meshers with
all_quad left dozens of such cells inside. Without all_quad such a cell is
split into two triangles; with all_quad the call is refused naming it."""
import json
import os

import numpy as np
import pytest

from test_mesher_fixtures import in_child, outcome, run_child

DATA = os.path.join(os.path.dirname(__file__), "..", "data", "meshers")

# Corner angles measured by numpy from the returned positions (all the
# quadrangles' corners at once), printed by the child as the largest over
# the mesh.
BODY = """
    import json, math
    d = json.load(open({path!r}))
    c, contour = contour_of(*[[tuple(p) for p in l] for l in d["loops"]])
    before = snapshot(c)
    try:
        m = {mesher}(contour, "QUA4", relax={relax!r}, all_quad={all_quad!r})
    except RuntimeError as e:
        assert snapshot(c) == before
        print("refused", 0.0, json.dumps(str(e)))
    else:
        check_planar(m, contour, c, before)
        print("meshed", widest_quad_corner(m), json.dumps(""))
    """


@in_child
@pytest.mark.parametrize("outline", ["naca_outline_558.json", "naca_outline_b.json"])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("relax, all_quad", [(None, False), ("free", True)])
def test_no_quadrangle_corner_above_170_degrees_on_airfoils(outline, mesher, relax, all_quad):
    proc = run_child(BODY.format(path=os.path.join(DATA, outline), mesher=mesher, relax=relax, all_quad=all_quad),
                     timeout=120)
    result, widest, message = outcome(proc).split(" ", 2)
    message = json.loads(message)
    if result == "meshed":
        assert float(widest) <= 170.0
    else:
        # A refusal is allowed with all_quad only, and must say why.
        assert all_quad, message
        assert message.startswith(f"{mesher}: all_quad was asked for"), message
