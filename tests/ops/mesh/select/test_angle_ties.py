"""border(angle_deg) splits where the boundary turns by more than
angle_deg; skin(angle_deg) floods across facets whose normals differ by at
most angle_deg. A turn equal to angle_deg (within the round-off of its
computation from the positions) is decided so, the same for equal corners
of one shape, wherever it lies, however it is turned or scaled; a turn a
little beyond the angle on either side is decided by its side."""
import math

import numpy as np
import pytest

import _rororide as r


def polygon(n, radius=1.0, turn=0.0, shift=(0.0, 0.0), stretch=None):
    """A regular n-gon as one ring of TRI3 cells around a centre node, its
    corners at angle turn + 2πk/n. `stretch` puts a second ring around
    it (a polygon with a hole once the centre is dropped)."""
    c = r.Coords(2)
    pts = [[shift[0] + radius * math.cos(turn + 2 * math.pi * k / n),
            shift[1] + radius * math.sin(turn + 2 * math.pi * k / n)] for k in range(n)]
    ids = [c.add_node(p) for p in pts]
    centre = c.add_node(list(shift))
    m = r.Mesh(c, "TRI3")
    for k in range(n):
        m[0].add_cell([centre, ids[k], ids[(k + 1) % n]])
    return m


def pieces(mesh, angle):
    return sorted(mesh[i].cell_count() for i in range(len(mesh))) if len(mesh) else []


@pytest.mark.parametrize("n", [3, 4, 5, 6, 8, 12, 16])
def test_regular_polygons_at_their_own_turn(n):
    # Every turn of a regular n-gon is 360/n degrees: at that angle it is
    # one closed loop, a hair below it n pieces of one side each, whatever
    # its rotation, size and place.
    turn = 360.0 / n
    for rot in (0.0, 0.1, math.pi / n, 1.0, 2.0):
        for size, shift in ((1.0, (0.0, 0.0)), (1e-6, (0.0, 0.0)), (1e6, (0.0, 0.0)), (1.0, (1e3, -2e3)),
                            (3e-3, (5.0, 7.0))):
            m = polygon(n, size, rot, shift)
            for at in (turn, turn + 1e-6, turn * (1 + 1e-9)):
                b = r.border(m, at)
                assert len(b) == 1 and b[0].cell_count() == n, (n, rot, size, shift, at)
            b = r.border(m, turn * (1 - 1e-7))
            assert pieces(b, 0) == [1] * n, (n, rot, size, shift)


def test_equal_corners_of_one_shape_are_decided_alike():
    # A parallelogram turns by 45, 135, 45 and 135 degrees: at 45 it
    # splits at the two 135 corners only, in two pieces of two sides.
    h = math.sqrt(0.5)
    for rot in (0.0, 0.3, 1.1):
        for scale in (1.0, 1e-5, 1e5):
            c = r.Coords(2)
            R = np.array([[math.cos(rot), -math.sin(rot)], [math.sin(rot), math.cos(rot)]])
            P = [list(scale * R @ np.array(p)) for p in ([0, 0], [1, 0], [1 + h, h], [h, h])]
            A, B, C, D = [c.add_node(p) for p in P]
            par = r.transfinite(r.line(A, B, 2), r.line(B, C, 2), r.line(C, D, 2), r.line(D, A, 2))
            assert pieces(r.border(par, 45.0), 0) == [4, 4], (rot, scale)
            assert pieces(r.border(par, 44.999), 0) == [2, 2, 2, 2], (rot, scale)
            b = r.border(par, 135.0)
            assert len(b) == 1 and b[0].cell_count() == 8


def test_two_regular_octagons_of_a_ring():
    c = r.Coords(2)
    a = c.add_node([1.0, 0.0])
    b = c.add_node([2.0, 0.0])
    ring = r.revolve(r.line(a, b, 1), 2 * math.pi, 8, [0.0, 0.0])
    assert pieces(r.border(ring, 45.0), 0) == [8, 8]
    assert pieces(r.border(ring, 44.99), 0) == [1] * 16
    assert pieces(r.border(ring, 90.0), 0) == [8, 8]


def cube(turn=0.0, scale=1.0, shift=(0.0, 0.0, 0.0), n=2):
    c = r.Coords(3)
    R = np.array([[math.cos(turn), -math.sin(turn), 0], [math.sin(turn), math.cos(turn), 0], [0, 0, 1]])
    R = R @ np.array([[1, 0, 0], [0, math.cos(0.7 * turn), -math.sin(0.7 * turn)],
                      [0, math.sin(0.7 * turn), math.cos(0.7 * turn)]])
    P = [list(scale * R @ np.array(p, dtype=float) + np.array(shift)) for p in ([0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0])]
    ids = [c.add_node(p) for p in P]
    quad = r.transfinite(*[r.line(ids[k], ids[(k + 1) % 4], n) for k in range(4)])
    return r.extrude(quad, list(scale * R @ np.array([0.0, 0.0, 1.0])), n)


def test_a_cube_is_one_face_at_90_and_six_below():
    for turn in (0.0, 0.4, 1.3):
        for scale, shift in ((1.0, (0, 0, 0)), (1e-4, (0, 0, 0)), (1e4, (0, 0, 0)), (1.0, (100.0, -50.0, 3.0))):
            v = cube(turn, scale, shift)
            assert len(r.skin(v, 90.0)) == 1, (turn, scale, shift)
            assert len(r.skin(v, 90.0 + 1e-6)) == 1
            assert len(r.skin(v, 90.0 - 1e-7)) == 6, (turn, scale, shift)
            assert len(r.skin(v, 0.0)) == 6
            assert len(r.skin(v, 30.0)) == 6


def test_a_regular_prism_at_its_own_turn():
    # An n-sided prism's side faces turn by 360/n degrees between each
    # other and by 90 against the ends.
    for n in (6, 8, 12):
        c = r.Coords(3)
        ids = [c.add_node([math.cos(0.2 + 2 * math.pi * k / n), math.sin(0.2 + 2 * math.pi * k / n), 0.0])
               for k in range(n)]
        centre = c.add_node([0.0, 0.0, 0.0])
        m = r.Mesh(c, "TRI3")
        for k in range(n):
            m[0].add_cell([centre, ids[k], ids[(k + 1) % n]])
        prism = r.extrude(m, [0.0, 0.0, 1.5], 1)
        turn = 360.0 / n
        # skin gives one sub-mesh per facet type of each face.
        assert len(r.skin(prism, turn)) == 3  # the sides one face (QUA4), and the two ends (TRI3)
        assert len(r.skin(prism, turn * (1 - 1e-7))) == n + 2
        whole = r.skin(prism, 90.0)  # one face: its QUA4 sides and TRI3 ends
        assert sorted(whole[i].cell_count() for i in range(len(whole))) == [n, 2 * n]
