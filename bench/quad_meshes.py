"""Runs shared by the quadrilateral surface mesher benchmarks: one of our
meshers or gmsh on the same point loops, returning the time spent meshing and
the mesh as node coordinates and 0-based quadrilateral and triangle rows.

measure_ours and measure_gmsh time the whole path from the point loops (the
user's data) to the mesh's arrays, three calls or more (timing.measure):
ours builds the contour, meshes and takes the arrays (`to_arrays`); gmsh
starts, builds the geometry, meshes, takes the nodes and elements and
stops."""
import time

import numpy as np

import contours
import timing


def _ours_arrays(r, op, loops, h):
    return r.to_arrays({"m": getattr(r, op)(contours.contour_mesh(r, loops), "QUA4", size=h)})


def measure_ours(r, op, loops, h, runs=3):
    """(Stats of the whole path, xyz, quads, tris) of `r.<op>` on `loops`."""
    st = timing.measure(lambda: _ours_arrays(r, op, loops, h), runs)
    return (st,) + _ours_rows(st.result)


def measure_gmsh(loops, h, keep_boundary, runs=3):
    """(Stats of the whole path, xyz, quads, tris) of gmsh on `loops`."""
    st = timing.measure(lambda: _gmsh_arrays(loops, h, keep_boundary), runs)
    return (st,) + _gmsh_rows(*st.result)


def run_ours(r, op, loops, h):
    """Mesh the contour through `loops` with `r.<op>(contour, "QUA4", size=h)`;
    returns (seconds, xyz, quads, tris), xyz with the mesh's own dimension."""
    contour = contours.contour_mesh(r, loops)
    t = time.perf_counter()
    mesh = getattr(r, op)(contour, "QUA4", size=h)
    dt = time.perf_counter() - t
    return (dt,) + _ours_rows(r.to_arrays({"m": mesh}))


def _ours_rows(a):
    tags = np.asarray(a["node_tags"])
    xyz = np.asarray(a["node_coords"]).reshape(len(tags), -1)
    index = {int(t): i for i, t in enumerate(tags)}
    lookup = np.vectorize(index.__getitem__)
    quads = np.zeros((0, 4), dtype=np.int64)
    tris = np.zeros((0, 3), dtype=np.int64)
    for block in a["blocks"]:
        etype, ntags = block[0], np.asarray(block[1])
        if etype == "QUA4":
            quads = lookup(ntags.reshape(-1, 4))
        elif etype == "TRI3":
            tris = lookup(ntags.reshape(-1, 3))
    return xyz, quads, tris


def run_gmsh(loops, h, keep_boundary):
    """(seconds of gmsh's generate alone, xyz, quads, tris): see _gmsh_arrays."""
    dt, node_tags, coords, types, enodes = _gmsh_arrays(loops, h, keep_boundary)
    return (dt,) + _gmsh_rows(dt, node_tags, coords, types, enodes)


def _gmsh_arrays(loops, h, keep_boundary):
    """Mesh the plane surface bounded by `loops` with gmsh's Frontal-Delaunay
    for quads and recombination, one thread. `keep_boundary` pins every loop
    segment to one element edge (same boundary nodes as ours); otherwise gmsh
    subdivides the segments to size h. Returns (seconds of generate alone,
    node tags, coordinates, element types, element nodes) as gmsh gives
    them."""
    import gmsh

    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.option.setNumber("General.NumThreads", 1)
    gmsh.option.setNumber("Mesh.MaxNumThreads2D", 1)
    gmsh.model.add("d")
    geo = gmsh.model.geo
    curve_loops = []
    for pts in loops:
        tags = [geo.addPoint(x, y, 0, h) for x, y in pts]
        lines = [geo.addLine(tags[i], tags[(i + 1) % len(tags)]) for i in range(len(tags))]
        curve_loops.append(geo.addCurveLoop(lines))
        if keep_boundary:
            for line in lines:
                geo.mesh.setTransfiniteCurve(line, 2)
    geo.addPlaneSurface(curve_loops)
    geo.synchronize()
    gmsh.option.setNumber("Mesh.Algorithm", 8)
    gmsh.option.setNumber("Mesh.RecombineAll", 1)
    gmsh.option.setNumber("Mesh.MeshSizeExtendFromBoundary", 1)
    t = time.perf_counter()
    gmsh.model.mesh.generate(2)
    dt = time.perf_counter() - t
    node_tags, coords, _ = gmsh.model.mesh.getNodes()
    types, _, enodes = gmsh.model.mesh.getElements(2)
    gmsh.finalize()
    return dt, node_tags, coords, types, enodes


def _gmsh_rows(dt, node_tags, coords, types, enodes):
    """(xyz with three columns, quads, tris) of gmsh's arrays."""
    xyz = np.asarray(coords).reshape(-1, 3)
    index = np.zeros(int(node_tags.max()) + 1, dtype=np.int64)
    index[node_tags.astype(np.int64)] = np.arange(len(node_tags))
    quads = np.zeros((0, 4), dtype=np.int64)
    tris = np.zeros((0, 3), dtype=np.int64)
    for kind, nodes in zip(types, enodes):
        nodes = index[np.asarray(nodes, dtype=np.int64)]
        if kind == 3:
            quads = nodes.reshape(-1, 4)
        elif kind == 2:
            tris = nodes.reshape(-1, 3)
    return xyz, quads, tris
