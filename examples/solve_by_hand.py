"""A one-dimensional conduction problem assembled by hand, solved with the
LU and the Cholesky factorisations, then saved to an archive and loaded
back.

Ten bar elements of unit conductance between nodes 0 … 10; node 0 is held
at T = 0 by a large penalty, and a unit flux enters at node 10, so the
exact temperature is T(x) = x.
"""
import os
import tempfile

from _rororide import Coords, Matrix, NodeField, load, poi1_from_nodes, save, solve

n = 10
coords = Coords(1)
nodes = [coords.add_node([float(i)]) for i in range(n + 1)]
points = poi1_from_nodes(nodes)

k = Matrix.block(points, points, ["q"], ["T"], symmetry="full")
for a, b in zip(nodes, nodes[1:]):
    for r, c, v in ((a, a, 1.0), (b, b, 1.0), (a, b, -1.0), (b, a, -1.0)):
        k[0].add_entry(r, "q", c, "T", v)
k[0].add_entry(nodes[0], "q", nodes[0], "T", 1e12)  # T(0) = 0 by penalty
k.finalize()
print(k)

load_vector = NodeField(points, ["q"])
load_vector[0].set_value(nodes[-1], "q", 1.0)

for method in ("lu", "cholesky"):
    t = solve(k, load_vector, method=method, cache=False)
    print(method, [round(v, 9) for v in t.values(nodes, "T")])

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "bar.ror")
    save(path, {"stiffness": k, "load": load_vector, "mesh": points})
    back = load(path)
    print("archive holds", sorted(back), f"({os.path.getsize(path)} bytes)")
    # An archive keeps the blocks, not the assembled storage: finalize again.
    stiffness = back["stiffness"]
    stiffness.finalize()
    again = solve(stiffness, back["load"], cache=False)
    print("solved again after loading: max T =", again.max("T"))
