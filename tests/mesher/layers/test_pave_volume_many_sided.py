"""pave_volume on the skin of a 573-sided prism (unit circumradius, height
0.143, caps fanned from their centres), three layers: the layers stop short
where neighbouring side facets 0.63 degrees apart fold the front, and
fitting the core into what is left ran for minutes, with every lookup
around a cap's centre walking thousands of cells. The call must now answer
— a valid mesh of the prism or a refusal naming the cause — before a child
process running it is stopped at 60 s."""
import json
import math
import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
PRISM = os.path.join(HERE, "..", "..", "data", "meshers", "polygon_prism_573.json")

CHILD = textwrap.dedent(f"""
    import json, sys
    sys.path.insert(0, {os.path.dirname(HERE)!r})
    sys.path.insert(0, {HERE!r})
    import _rororide as r
    from layered_mesh_checks import check_volume_mesh
    d = json.load(open({PRISM!r}))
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
        print(json.dumps({{"volume": volume, "counts": counts}}))
    """)


def test_many_sided_prism_answers_within_a_minute():
    with open(PRISM) as f:
        d = json.load(f)
    proc = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    answer = json.loads(proc.stdout.strip().splitlines()[-1])
    if "refused" in answer:
        assert answer["refused"].startswith("pave_volume: "), answer
        assert answer["nodes_added"] == 0, answer
        return
    # The prism's volume in closed form: a regular n-gon of circumradius 1
    # times the height, both read from the points themselves.
    z = sorted({round(p[2], 12) for p in d["points"]})
    sides = sum(1 for p in d["points"] if abs(math.hypot(p[0], p[1]) - 1) < 1e-9) // 2
    exact = 0.5 * sides * math.sin(2 * math.pi / sides) * (z[-1] - z[0])
    assert math.isclose(answer["volume"], exact, rel_tol=1e-9), (answer["volume"], exact)
    assert sum(answer["counts"].values()) > 0
