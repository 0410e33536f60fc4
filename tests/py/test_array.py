"""The Array class (read-only buffers handed out by the library) and the
reading of incoming arrays: in place for one-dimensional, contiguous,
aligned buffers of the right item type (numpy's int64 as 'l', other
exporters' 'q', optional byte-order prefixes), element by element for
everything else."""
import array
import ctypes
import io
import struct

import numpy as np
import pytest

from _rororide import Array, Coords, from_arrays, to_arrays


def exported(order="rororide"):
    """Two triangles on four nodes, with a node field: the arrays of one
    export (tags 'l', coordinates and values 'd')."""
    c = Coords(2)
    pts = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
    meshes, fields, _ = from_arrays(
        c, np.array([1, 2, 3, 4], dtype=np.uint64), np.array(pts).ravel(),
        [("TRI3", np.array([1, 2, 3, 1, 3, 4], dtype=np.uint64), ["all"])],
        node_fields=[(["T"], [1, 2, 3, 4], [10.0, 20.0, 30.0, 40.0])])
    return to_arrays(meshes, node_fields=fields, order=order)


def test_memoryview_of_floats_and_integers():
    d = exported()
    coords, tags = d["node_coords"], d["node_tags"]
    assert type(coords) is Array and type(tags) is Array
    for a, fmt, py in ((coords, "d", float), (tags, "l", int)):
        m = memoryview(a)
        assert (m.format, m.itemsize, m.ndim, m.shape, m.strides, m.readonly) == (fmt, 8, 1, (len(a),), (8,), True)
        assert m.tolist() == a.tolist() == list(a)
        assert all(type(x) is py for x in a.tolist())
        assert m.obj is a
        assert a.format == fmt
        assert repr(a) == f"Array(len={len(a)}, format='{fmt}')"
    assert tags.tolist() == [1, 2, 3, 4]
    assert coords.tolist() == [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0]


def test_numpy_wraps_the_array_without_a_copy():
    d = exported()
    a = d["node_coords"]
    x, y = np.asarray(a), np.asarray(a)
    assert x.dtype == np.float64 and x.shape == (8,) and not x.flags.writeable
    # Two views made at different times read the one buffer the array owns.
    assert np.shares_memory(x, y)
    assert x.__array_interface__["data"][0] == y.__array_interface__["data"][0]
    assert np.asarray(d["node_tags"]).dtype == np.int64
    # The array outlives every handle but the views.
    del d, a
    assert y.tolist() == [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0]


@pytest.mark.parametrize("request_writable", [
    lambda a: ctypes.c_char.from_buffer(a),
    lambda a: io.BytesIO(b"12345678").readinto(a),
    lambda a: struct.pack_into("d", a, 0, 1.0),
], ids=["ctypes", "readinto", "pack_into"])
def test_a_writable_view_is_refused(request_writable):
    a = exported()["node_coords"]
    before = a.tolist()
    with pytest.raises((BufferError, TypeError)) as e:
        request_writable(a)
    # Where the interpreter passes the exporter's own refusal on, it is ours.
    if isinstance(e.value, BufferError):
        assert str(e.value) == "rororide arrays are read-only"
    assert a.tolist() == before


def test_item_access():
    tags = exported()["node_tags"]
    assert tags[0] == 1 and tags[-1] == 4 and tags[-4] == 1
    for bad in (4, -5):
        with pytest.raises(IndexError, match="^Array index out of range$"):
            tags[bad]
    with pytest.raises(TypeError):
        tags[1.0]
    with pytest.raises(TypeError):
        Array()


# ---- incoming arrays ---------------------------------------------------------

def triangle_import(node_tags, node_coords=(0.0, 0.0, 1.0, 0.0, 0.0, 1.0), conn=(1, 2, 3)):
    c = Coords(2)
    meshes, _, _ = from_arrays(c, node_tags, node_coords, [("TRI3", conn, ["g"])])
    return c, meshes["g"]


def positions(mesh):
    return [n.position() for n in mesh[0][0].nodes()]


@pytest.mark.parametrize("node_coords", [
    np.array([0.0, 0.0, 1.0, 0.0, 0.0, 1.0]),                       # read in place
    np.array([0.0, 9, 0, 9, 1, 9, 0, 9, 0, 9, 1, 9])[::2],           # not contiguous: copied
    np.array([0.0, 0.0, 1.0, 0.0, 0.0, 1.0], dtype=np.float32),      # another item type: copied
    np.array([0.0, 0.0, 1.0, 0.0, 0.0, 1.0], dtype=">f8"),           # big-endian: copied
    np.frombuffer(b"\0" + np.array([0.0, 0, 1, 0, 0, 1]).tobytes(), dtype=np.float64, offset=1),  # unaligned
    [0, 0, 1, 0, 0, 1],                                              # ints as floats
    (0.0, 0.0, 1.0, 0.0, 0.0, 1.0),
    array.array("d", [0.0, 0.0, 1.0, 0.0, 0.0, 1.0]),
], ids=["contiguous", "strided", "float32", "big-endian", "unaligned", "int-list", "tuple", "array.array"])
def test_coordinates_in_place_or_copied_give_the_same_nodes(node_coords):
    _, mesh = triangle_import(np.array([1, 2, 3], dtype=np.int64), node_coords)
    assert positions(mesh) == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]


@pytest.mark.parametrize("bad,exc", [
    ("0.0 1.0", TypeError),
    (np.zeros((3, 2)), TypeError),
    ([0.0, "x", 1.0, 0.0, 0.0, 1.0], TypeError),
    (3.0, TypeError),
])
def test_coordinates_that_neither_read_nor_convert(bad, exc):
    c = Coords(2)
    with pytest.raises(exc):
        from_arrays(c, [1, 2, 3], bad, [("TRI3", [1, 2, 3], ["g"])])
    assert c.capacity() == 0


# The tag width follows node_tags: a buffer read in place as signed 64-bit
# integers makes the call signed (a negative tag reaches the import, which
# refuses it by name); anything else is read as unsigned (a negative tag
# fails its conversion).
SIGNED = "^negative node tag -1$"


@pytest.mark.parametrize("node_tags,error", [
    (np.array([-1, 2, 3], dtype=np.int64), (RuntimeError, SIGNED)),
    (np.array([-1, 2, 3], dtype="<i8"), (RuntimeError, SIGNED)),
    (np.array([-1, 2, 3], dtype="=i8"), (RuntimeError, SIGNED)),
    (np.array([-1, 2, 3], dtype=np.longlong), (RuntimeError, SIGNED)),
    (array.array("q", [-1, 2, 3]), (RuntimeError, SIGNED)),
    (array.array("l", [-1, 2, 3]), (RuntimeError, SIGNED)),
    (memoryview(array.array("q", [-1, 2, 3])), (RuntimeError, SIGNED)),
    (np.array([-1, 2, 3], dtype=">i8"), (OverflowError, None)),
    (np.array([-1, 2, 3], dtype=np.int32), (OverflowError, None)),
    (np.array([-1, 2, 3, 4], dtype=np.int64)[::2], (OverflowError, None)),
    ([-1, 2, 3], (OverflowError, None)),
], ids=["int64", "<i8", "=i8", "longlong", "array-q", "array-l", "memoryview-q", ">i8", "int32", "strided", "list"])
def test_tag_width_follows_the_node_tags_buffer(node_tags, error):
    c = Coords(2)
    exc, msg = error
    with pytest.raises(exc, match=msg):
        from_arrays(c, node_tags, [0.0] * 6, [("TRI3", [2, 3, 3], ["g"])])
    assert c.capacity() == 0


@pytest.mark.parametrize("node_tags", [
    np.array([7, 8, 9], dtype=np.uint64),
    np.array([7, 8, 9], dtype="<u8"),
    array.array("Q", [7, 8, 9]),
    np.array([7, 8, 9], dtype=">u8"),
    np.array([7, 8, 9], dtype=np.int16),
    [7, 8, 9],
])
def test_unsigned_and_converted_tags(node_tags):
    c, mesh = triangle_import(node_tags, conn=np.array([7, 8, 9], dtype=np.int64))
    assert positions(mesh) == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]


def test_huge_unsigned_tags_read_in_place():
    big = np.array([2**64 - 1, 2**63, 5], dtype=np.uint64)
    _, mesh = triangle_import(big, conn=big[::-1].copy())
    assert positions(mesh) == [[0.0, 1.0], [1.0, 0.0], [0.0, 0.0]]
