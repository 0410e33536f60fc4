"""Writes small valid archives into a directory: the seed corpus of the
archive-loader fuzz target (one file per kind of root, plus one of all)."""
import os
import sys

from _rororide import (Coords, ElementField, Evolution, FiniteElementSpace, Matrix, Mesh, NodeField, SubEvolution,
                       contact, dirichlet, elasticity, embedded, heat_conduction, material_field, mpc, save, stiffness,
                       truss)


def main(out):
    os.makedirs(out, exist_ok=True)
    c = Coords(2)
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0])]
    c.add_config("moved")
    c.set_permutation([3, 2, 1, 0])
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    m[0].add_cell([n[2], n[1], n[3]])
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[0], n[3]])
    fes = FiniteElementSpace.with_choices(m | seg, [("LAGRANGE1", "GAUSS"), ("HERMITE3", "REDUCED")])
    u = NodeField(m, ["u", "v"])
    e = ElementField(fes, ["E"])
    pts = Mesh(c, "POI1")
    pts[0].add_cell([n[0]])
    pts[0].add_cell([n[1]])
    k = Matrix.block(pts, pts, ["f"], ["u"], symmetry="full")
    k[0].add_entry(n[0], "f", n[0], "u", 2.0)
    k[0].add_entry(n[1], "f", n[0], "u", -1.0)
    curve = SubEvolution([(0.0, 1.0), (2.0, 3.0)], "clamp", "T", "k")
    history = Evolution([(0.0, u), (1.0, u)], out_of_range="extrapolate")
    strains = Evolution([(0.5, e)])
    bars = truss(FiniteElementSpace(seg))
    heat = heat_conduction(FiniteElementSpace(m), "orthotropic")
    ends = Mesh(c, "POI1")
    ends[0].add_cell([n[0]])
    fixed = dirichlet(bars, "u_x", ends, ends.barycenter(), sense=">=")
    tie = mpc(bars, [(ends, "u_x", 1.0), (ends, "u_y", -0.5)], ends.barycenter())
    inside = Mesh(c, "POI1")
    inside[0].add_cell([c.add_node([0.25, 0.25])])
    # The host must be cells the target assembles: the bars and a plate on m.
    embed = embedded(bars | elasticity(FiniteElementSpace(m), "plane_stress"), inside, m, ["u_x", "u_y"])
    wall = Mesh(c, "SEG2")
    wall[0].add_cell([n[1], n[2]])
    touch = contact(bars, ends, wall, ["u_x", "u_y"])
    # Assembled: computed blocks with their recipes beside literal ones.
    held = heat | dirichlet(heat, "T", ends, ends.barycenter())
    conduction = stiffness(held, material_field(held, [("k_1", 1.0), ("k_2", 2.0), ("k_3", 3.0), ("V1X", 1.0),
                                                       ("V1Y", 0.0)]))
    seeds = {
        "values": {"b": True, "i": -3, "f": 1.5, "s": "é", "bs": [True], "is": [1, 2], "fs": [0.5], "ss": ["a"]},
        "coords": {"c": c},
        "mesh": {"m": m, "again": m},
        "fespace": {"fes": fes},
        "fields": {"u": u, "e": e, "zone": e[0]},
        "matrix": {"k": k, "neg": -k, "assembled": conduction},
        "model": {"m": bars | heat, "sub": heat[0], "twice": bars | bars[0] | heat},
        "constraints": {"fixed": bars | fixed, "tie": tie, "touch": touch},
        "embedded": {"embed": embed},
        "evolution": {"curve": curve, "twice": curve | Evolution([(1.0, 2.0)]), "u": history, "e": strains},
    }
    seeds["all"] = {f"{name}.{k}": v for name, objs in seeds.items() for k, v in objs.items()}
    for name, objects in seeds.items():
        save(os.path.join(out, name + ".ror"), objects)


if __name__ == "__main__":
    main(sys.argv[1])
