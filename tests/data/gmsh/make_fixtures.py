"""Writes the gmsh fixtures of the reader's tests with the gmsh package
(PyPI "gmsh"). Run once by hand; its output is committed, so the tests
need neither gmsh nor this script:

    python3 tests/data/gmsh/make_fixtures.py [NAME ...]

(only the named fixtures when names are given). Each model is meshed once
and written in MSH 2.2 and 4.1, text and binary (little-endian, as gmsh
writes it): NAME_v22.msh, NAME_v22b.msh, NAME_v41.msh, NAME_v41b.msh.
The partitioned ones are cut into partitions after meshing: their 4.1
elements sit on partition entities (`$PartitionedEntities`).
"""
import os
import sys

import gmsh

HERE = os.path.dirname(os.path.abspath(__file__))


def write_all(name):
    for version, binary, suffix in ((2.2, 0, "v22"), (2.2, 1, "v22b"), (4.1, 0, "v41"), (4.1, 1, "v41b")):
        gmsh.option.setNumber("Mesh.MshFileVersion", version)
        gmsh.option.setNumber("Mesh.Binary", binary)
        gmsh.write(os.path.join(HERE, f"{name}_{suffix}.msh"))


def square(order, quads, incomplete=False):
    """The unit square with a physical point, the bottom and left sides and
    the surface ("domain"); the top side has no group (its elements are not
    saved). Triangles, or quadrangles by recombination."""
    gmsh.model.add("square")
    occ = gmsh.model.occ
    s = occ.addRectangle(0, 0, 0, 1, 1)
    occ.synchronize()
    gmsh.option.setNumber("Mesh.MeshSizeMin", 0.5)
    gmsh.option.setNumber("Mesh.MeshSizeMax", 0.5)
    curves = sorted(gmsh.model.getBoundary([(2, s)], oriented=False), key=lambda e: e[1])
    gmsh.model.addPhysicalGroup(0, [1], tag=1, name="corner")
    gmsh.model.addPhysicalGroup(1, [curves[0][1]], tag=2, name="bottom")
    gmsh.model.addPhysicalGroup(1, [curves[3][1]], tag=3)  # unnamed: "physical 3"
    gmsh.model.addPhysicalGroup(2, [s], tag=4, name="domain")
    if quads:
        gmsh.model.mesh.setRecombine(2, s)
    gmsh.option.setNumber("Mesh.SecondOrderIncomplete", 1 if incomplete else 0)
    gmsh.model.mesh.generate(2)
    if order > 1:
        gmsh.model.mesh.setOrder(order)


def box(order, kind, incomplete=False):
    """A 1 x 1 x 2 box: tetrahedra, hexahedra (transfinite, recombined) or
    prisms (an extruded, unrecombined triangle layer set), with the volume
    in "solid" and the bottom face in "base"."""
    gmsh.model.add("box")
    occ = gmsh.model.occ
    if kind == "prism":
        r = occ.addRectangle(0, 0, 0, 1, 1)
        occ.synchronize()
        gmsh.option.setNumber("Mesh.MeshSizeMin", 0.6)
        gmsh.option.setNumber("Mesh.MeshSizeMax", 0.6)
        ext = occ.extrude([(2, r)], 0, 0, 2, numElements=[2], recombine=True)
        occ.synchronize()
        vol = [e[1] for e in ext if e[0] == 3]
        base = [r]
    else:
        v = occ.addBox(0, 0, 0, 1, 1, 2)
        occ.synchronize()
        vol = [v]
        faces = gmsh.model.getBoundary([(3, v)], oriented=False)
        base = [min(faces, key=lambda e: gmsh.model.occ.getCenterOfMass(2, e[1])[2])[1]]
        if kind == "hex":
            for dim in (1, 2, 3):
                for _, tag in gmsh.model.getEntities(dim):
                    if dim == 1:
                        gmsh.model.mesh.setTransfiniteCurve(tag, 3)
                    elif dim == 2:
                        gmsh.model.mesh.setTransfiniteSurface(tag)
                        gmsh.model.mesh.setRecombine(2, tag)
                    else:
                        gmsh.model.mesh.setTransfiniteVolume(tag)
        else:
            gmsh.option.setNumber("Mesh.MeshSizeMin", 0.7)
            gmsh.option.setNumber("Mesh.MeshSizeMax", 0.7)
    gmsh.model.addPhysicalGroup(3, vol, tag=10, name="solid")
    gmsh.model.addPhysicalGroup(2, base, tag=11, name="base")
    gmsh.option.setNumber("Mesh.SecondOrderIncomplete", 1 if incomplete else 0)
    gmsh.model.mesh.generate(3)
    if order > 1:
        gmsh.model.mesh.setOrder(order)


def partitioned(build, parts, ghosts):
    """A model cut into `parts` partitions, with ghost cells or not."""
    build()
    gmsh.option.setNumber("Mesh.PartitionCreateGhostCells", ghosts)
    gmsh.model.mesh.partition(parts)
    gmsh.option.setNumber("Mesh.PartitionCreateGhostCells", 0)


def main(only):
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.option.setNumber("Mesh.SaveAll", 0)
    for name, build in (
        ("tri3", lambda: square(1, False)),
        ("tri6", lambda: square(2, False)),
        ("qua4", lambda: square(1, True)),
        ("qua8", lambda: square(2, True, incomplete=True)),
        ("qua9", lambda: square(2, True)),
        ("tet4", lambda: box(1, "tet")),
        ("tet10", lambda: box(2, "tet")),
        ("hex8", lambda: box(1, "hex")),
        ("hex20", lambda: box(2, "hex", incomplete=True)),
        ("hex27", lambda: box(2, "hex")),
        ("penta6", lambda: box(1, "prism")),
        ("penta15", lambda: box(2, "prism", incomplete=True)),
        ("partitioned_tri3", lambda: partitioned(lambda: square(1, False), 2, ghosts=1)),
        ("partitioned_tet4", lambda: partitioned(lambda: box(1, "tet"), 3, ghosts=0)),
    ):
        if only and name not in only:
            continue
        gmsh.clear()
        build()
        write_all(name)
    gmsh.finalize()


if __name__ == "__main__":
    main(set(sys.argv[1:]))
