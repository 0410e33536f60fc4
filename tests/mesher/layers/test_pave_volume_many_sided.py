"""pave_volume on the skin of a 573-sided prism (unit circumradius, height
0.143, caps fanned from their centres), three layers: the layers stop short
where neighbouring side facets 0.63 degrees apart fold the front, and
fitting the core into what is left ran for minutes, with every lookup
around a cap's centre walking thousands of cells. The call must now answer
— a valid mesh of the prism or a refusal naming the cause — before a child
process running it is stopped at 60 s. The same holds for prisms of other
side counts, and no tetrahedron returned has a dihedral angle below 1
degree: the layers and the core leave slivers on these prisms, which are
broken up, or a layer is taken back, or the call refuses naming where."""
import json
import math

import pytest
import os
import subprocess
import sys
import textwrap

from envelopes import fanned_prism

HERE = os.path.dirname(os.path.abspath(__file__))
PRISM = os.path.join(HERE, "..", "..", "data", "meshers", "polygon_prism_573.json")

CHILD = textwrap.dedent(f"""
    import json, sys
    sys.path.insert(0, {os.path.dirname(HERE)!r})
    sys.path.insert(0, {HERE!r})
    sys.path.insert(0, {os.path.join(os.path.dirname(HERE), "tet")!r})
    import _rororide as r
    from layered_mesh_checks import check_volume_mesh
    from volume_checks import cells_and_positions, min_dihedral_degrees
    d = json.load(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin)
    c = r.Coords(3)
    nodes = [c.add_node(p) for p in d["points"]]
    env = r.Mesh(c, "TRI3")
    for f in d["facets"]:
        env[0].add_cell([nodes[i] for i in f])
    before = c.node_count()
    try:
        m = r.pave_volume(env, **d["kwargs"])
    except RuntimeError as e:
        print(json.dumps({{"refused": str(e), "nodes_added": c.node_count() - before}}))
    else:
        volume, counts = check_volume_mesh(m, env, c)
        worst = 180.0
        if any(sub.element_type == "TET4" for sub in m):
            tets, x = cells_and_positions(m)
            worst = float(min_dihedral_degrees(x, tets).min())
        print(json.dumps({{"volume": volume, "counts": counts, "min_dihedral": worst}}))
    """)


def check_answer(d, proc):
    assert proc.returncode == 0, proc.stderr
    answer = json.loads(proc.stdout.strip().splitlines()[-1])
    if "refused" in answer:
        # A refusal names a cause the user can act on, never an internal
        # error, and adds no node.
        assert answer["refused"].startswith("pave_volume: "), answer
        assert "internal error" not in answer["refused"], answer
        assert answer["nodes_added"] == 0, answer
        return answer
    assert answer["min_dihedral"] >= 1.0, answer
    # The prism's volume in closed form: a regular n-gon of circumradius 1
    # times the height, both read from the points themselves.
    z = sorted({round(p[2], 12) for p in d["points"]})
    sides = sum(1 for p in d["points"] if abs(math.hypot(p[0], p[1]) - 1) < 1e-9) // 2
    exact = 0.5 * sides * math.sin(2 * math.pi / sides) * (z[-1] - z[0])
    assert math.isclose(answer["volume"], exact, rel_tol=1e-9), (answer["volume"], exact)
    assert sum(answer["counts"].values()) > 0
    return answer


def layers_kept(d, answer):
    """The whole layers grown over every facet: one PENTA6 per facet and
    layer."""
    return answer.get("counts", {}).get("PENTA6", 0) == d["kwargs"]["layers"] * len(d["facets"])


# The spilling run meshes the prism of 300 sides only (below): the same
# path, and the one of these that also takes the last layer back; the
# larger prisms repeat it at up to twice the cells.
@pytest.mark.plain_only
def test_many_sided_prism_answers_within_a_minute():
    with open(PRISM) as f:
        d = json.load(f)
    proc = subprocess.run([sys.executable, "-c", CHILD, PRISM], capture_output=True, text=True, timeout=60)
    assert layers_kept(d, check_answer(d, proc))


# Side counts around the fixture's. The caps' fan edges (length 1) dwarf
# the layers (0.029): welding by the mean edge merged the two caps' layer
# nodes across the prism and took every layer back on some of these, and
# the core then kept a sliver or a node too close to another.
@pytest.mark.parametrize("sides", [300] + [pytest.param(n, marks=pytest.mark.plain_only) for n in (450, 500, 520, 600)])
def test_prisms_of_other_side_counts_answer_within_a_minute(sides):
    with open(PRISM) as f:
        kwargs = json.load(f)["kwargs"]
    points, facets = fanned_prism(sides, 0.14331829000633386)
    d = {"points": points, "facets": facets, "kwargs": kwargs}
    proc = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(d), capture_output=True, text=True,
                          timeout=60)
    answer = check_answer(d, proc)
    # Three layers 0.029 thick from both caps of a prism 0.143 high do not
    # fit: the third meets the room left, the void it leaves is too thin
    # for the core, and the layers are grown again at a quarter of the
    # height over the three layers, which is said. Whole layers are kept
    # over every facet: the three, or where the core still keeps a sliver
    # on the last, two and that is said too.
    assert "The layers are grown 0.0119 thick instead." in proc.stderr, proc.stderr
    layers, rest = divmod(answer.get("counts", {}).get("PENTA6", 0), len(facets))
    assert rest == 0 and layers >= 2, answer
    assert layers == 3 or "so the mesh has 2 layer(s) instead of 3" in proc.stderr, proc.stderr
