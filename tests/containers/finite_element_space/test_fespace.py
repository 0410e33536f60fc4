"""The FiniteElementSpace class: construction from a mesh (options, choices,
refusals and sealing), indexing and slicing, unions and in-place appends,
the way back to a mesh, element accessors and the texts."""
import contextlib
import inspect
import io
import re

import pytest

from _rororide import Coords, Element, FiniteElementSpace, Mesh, SubFiniteElementSpace

PAIRS_MSG = "FiniteElementSpace: {} (interpolation, quadrature) pair(s) supplied for {} submesh(es)"
NO_SUBMESH = "FiniteElementSpace: mesh has no submesh"
UNITARY = "expected a unitary FiniteElementSpace (exactly one subspace(s)), found {}"


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def mesh_of(*types, coords=None):
    """A mesh with one sub-mesh per type, each with one cell on fresh nodes
    of a 2-D registry (POI1, SEG2, TRI3 and QUA4 only)."""
    c = coords or Coords(2)
    corners = {"POI1": 1, "SEG2": 2, "TRI3": 3, "QUA4": 4}
    square = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]
    mesh = None
    for t in types:
        part = Mesh(c, t)
        part[0].add_cell([c.add_node(p) for p in square[:corners[t]]])
        mesh = part if mesh is None else mesh | part
    return mesh


def sub_handle(sub):
    """The handle text of a sub-space (from an element's display)."""
    return re.search(r"<SubFiniteElementSpace #[0-9a-f]+>", str(sub.element(0))).group(0)


def handles(fes):
    return [sub_handle(s) for s in fes]


def sealed(mesh):
    return [mesh[i].is_sealed for i in range(len(mesh))]


# ---- construction ------------------------------------------------------------

def test_defaults_and_options():
    m = mesh_of("TRI3", "QUA4")
    for fes in (FiniteElementSpace(m), FiniteElementSpace.lagrange1(m), FiniteElementSpace(mesh=m)):
        assert len(fes) == 2
        assert [(s.interpolation, s.quadrature) for s in fes] == [("LAGRANGE1", "GAUSS")] * 2
    fes = FiniteElementSpace(m, None, "REDUCED")
    assert [(s.interpolation, s.quadrature, s.gauss_count()) for s in fes] == [("LAGRANGE1", "REDUCED", 1)] * 2
    fes = FiniteElementSpace(m, interpolation="  lagrange1 ", quadrature=" gauss")
    assert [s.gauss_count() for s in fes] == [3, 4]
    assert sealed(m) == [True, True]


def test_with_choices():
    m = mesh_of("SEG2", "TRI3")
    fes = FiniteElementSpace.with_choices(m, [("HERMITE3", "REDUCED"), ("LAGRANGE1", "GAUSS")])
    assert [(s.interpolation, s.quadrature) for s in fes] == [("HERMITE3", "REDUCED"), ("LAGRANGE1", "GAUSS")]
    fes = FiniteElementSpace.with_choices(mesh=m, choices=(("model_embedded", "gauss"), ("lag1", "reduced")))
    assert fes[0].interpolation == "MODEL_EMBEDDED" and fes[1].quadrature == "REDUCED"


@pytest.mark.parametrize("build, exc, msg", [
    (lambda m: FiniteElementSpace.with_choices(m, [("LAGRANGE1", "GAUSS")]), RuntimeError, PAIRS_MSG.format(1, 2)),
    (lambda m: FiniteElementSpace.with_choices(m, "LAGRANGE1"), TypeError, "choices"),
    (lambda m: FiniteElementSpace.with_choices(m, [["LAGRANGE1", "GAUSS"]] * 2), TypeError, "choices"),
    (lambda m: FiniteElementSpace.with_choices(m, [("LAGRANGE1", "GAUSS", "X")] * 2), TypeError,
     "argument 'choices' of FiniteElementSpace.with_choices(): expected tuple of length 2, but got tuple of length 3"),
    (lambda m: FiniteElementSpace.with_choices(m, [("LAGRANGE1", "GAUSS"), ("LAGRANGE1",)]), TypeError,
     "argument 'choices' of FiniteElementSpace.with_choices(): expected tuple of length 2, but got tuple of length 1"),
    (lambda m: FiniteElementSpace.with_choices(m, [("LAGRANGE3", "GAUSS")] * 2), ValueError,
     "argument 'choices' of FiniteElementSpace.with_choices(): unknown interpolation 'LAGRANGE3' (expected LAGRANGE1|LAGRANGE2|HERMITE3|MODEL_EMBEDDED)"),
    (lambda m: FiniteElementSpace(m, "LAGRANGE1", " RED "), ValueError,
     "argument 'quadrature' of FiniteElementSpace(): unknown quadrature rule 'RED' (expected GAUSS|REDUCED)"),
    (lambda m: FiniteElementSpace(m, 1), TypeError, "interpolation"),
    (lambda m: FiniteElementSpace(m[0]), TypeError, "mesh"),
    (lambda m: FiniteElementSpace.lagrange1(None), TypeError, "mesh"),
    (lambda m: FiniteElementSpace(m, "LAGRANGE2"), RuntimeError,
     "SubFiniteElementSpace: interpolation LAGRANGE2 not compatible with element type SEG2 — SEG2 cells take "
     "LAGRANGE1 (FiniteElementSpace(mesh, \"LAGRANGE1\"))"),
])
def test_construction_errors_seal_nothing(build, exc, msg):
    m = mesh_of("SEG2", "TRI3")
    with pytest.raises(exc) as e:
        build(m)
    if exc is TypeError:
        assert msg in str(e.value)
    else:
        assert str(e.value) == msg
    assert sealed(m) == [False, False]


@pytest.mark.parametrize("build", [
    lambda m: FiniteElementSpace(m),
    lambda m: FiniteElementSpace.lagrange1(m),
    lambda m: FiniteElementSpace.with_choices(m, []),
])
def test_empty_mesh_is_refused(build):
    with pytest.raises(RuntimeError) as e:
        build(Mesh(Coords(2), "TRI3")[0:0])
    assert str(e.value) == NO_SUBMESH


def test_refusal_part_way_seals_the_parts_before_it():
    m = mesh_of("TRI3", "POI1", "SEG2")
    with pytest.raises(RuntimeError) as e:
        FiniteElementSpace(m)
    assert str(e.value) == "SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)"
    assert sealed(m) == [True, False, False]


def test_space_dimension_above_three_is_refused():
    c = Coords(4)
    n = [c.add_node([float(i), 0.0, 0.0, 0.0]) for i in range(2)]
    m = Mesh(c, "SEG2")
    m[0].add_cell(n)
    with pytest.raises(RuntimeError) as e:
        FiniteElementSpace(m)
    assert str(e.value) == ("SubFiniteElementSpace: space dim 4 > 3 is not supported "
                            "(the cell geometry works in at most 3 dimensions)")
    assert m[0].is_sealed is False


def test_space_dimension_below_reference_dimension_is_refused():
    c = Coords(2)
    with pytest.raises(RuntimeError) as e:
        FiniteElementSpace(Mesh(c, "TET4"))
    assert str(e.value) == "SubFiniteElementSpace: space dim 2 < reference dim 3 of TET4 (cannot define a Jacobian)"


def test_sealed_submesh_refuses_new_cells():
    m = mesh_of("TRI3")
    FiniteElementSpace(m)
    c = m.coords()
    with pytest.raises(RuntimeError):
        m[0].add_cell([c.add_node([0.0, 2.0]) for _ in range(3)])


# ---- indexing ----------------------------------------------------------------

def test_indexing_and_iteration():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3", "QUA4"))
    assert [s.element_type for s in fes] == ["SEG2", "TRI3", "QUA4"]
    assert isinstance(fes[0], SubFiniteElementSpace)
    assert fes[-1].element_type == "QUA4" and fes[True].element_type == "TRI3"
    for bad in (3, -4):
        with pytest.raises(IndexError) as e:
            fes[bad]
        assert str(e.value) == f"FiniteElementSpace index {bad} out of range (len=3)"
    for bad in ("0", 2 ** 70, 1.0, None):
        with pytest.raises(TypeError) as e:
            fes[bad]
        assert str(e.value) == "FiniteElementSpace indices must be integers or slices"
    a, b = fes[0], fes[0]
    assert a is not b and a != b and sub_handle(a) == sub_handle(b)
    assert fes[0] not in fes


def test_slices():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3", "QUA4"))
    assert [s.element_type for s in fes[::-1]] == ["QUA4", "TRI3", "SEG2"]
    assert [s.element_type for s in fes[1:]] == ["TRI3", "QUA4"]
    assert handles(fes[::2]) == [handles(fes)[0], handles(fes)[2]]
    empty = fes[5:2]
    assert isinstance(empty, FiniteElementSpace) and len(empty) == 0 and not empty
    assert bool(fes)
    with pytest.raises(ValueError):
        fes[::0]


# ---- unions and appends ------------------------------------------------------

def test_unions_deduplicate_by_identity():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3"))
    other = FiniteElementSpace(mesh_of("QUA4"))
    h = handles(fes) + handles(other)
    assert handles(fes | other) == h
    assert handles(fes | fes) == h[:2]
    assert handles(fes | fes[1]) == h[:2]
    assert handles(fes | other[0]) == h
    assert handles(fes[1] | fes) == [h[1], h[0]]
    assert handles(other[0] | fes) == [h[2], h[0], h[1]]
    assert len(fes) == 2 and len(other) == 1   # operands unchanged
    with pytest.raises(TypeError):
        fes | fes.mesh()
    with pytest.raises(TypeError):
        1 | fes


def test_many_subspaces_union():
    """Twenty distinct sub-spaces and five of them again: the hash-set path."""
    c = Coords(2)
    parts = [FiniteElementSpace(mesh_of("TRI3", coords=c)) for _ in range(20)]
    a = parts[0]
    for p in parts[1:]:
        a = a | p
    b = parts[3] | parts[7] | parts[0] | parts[19] | parts[11]
    assert len(a) == 20
    assert handles(a | b) == handles(a)
    assert handles(b | a)[:5] == handles(b)


def test_in_place_appends():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3"))
    h = handles(fes)
    view = fes
    fes.add_sub(fes[0])
    assert handles(view) == h + [h[0]]
    assert handles(fes | fes) == h          # the union drops the duplicate
    other = FiniteElementSpace(mesh_of("QUA4"))
    fes.add_subs(other)
    fes.add_subs(other)
    assert len(fes) == 5
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        fes.add_subs(fes)
    assert len(fes) == 5
    with pytest.raises(TypeError, match="sub"):
        fes.add_sub(other)
    with pytest.raises(TypeError, match="other"):
        fes.add_subs(other[0])


def test_unit():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3"))
    with pytest.raises(RuntimeError) as e:
        fes.unit()
    assert str(e.value) == UNITARY.format(2)
    assert sub_handle(fes[1:].unit()) == sub_handle(fes[1])
    with pytest.raises(RuntimeError) as e:
        fes[0:0].unit()
    assert str(e.value) == UNITARY.format(0)


# ---- back to a mesh ----------------------------------------------------------

def test_mesh_round_trip():
    m = mesh_of("SEG2", "TRI3")
    fes = FiniteElementSpace(m)
    back = fes.mesh()
    assert isinstance(back, Mesh) and len(back) == 2
    assert [repr(back[i][0]) for i in range(2)] == [repr(m[i][0]) for i in range(2)]
    assert len(fes[0:0].mesh()) == 0


def test_repeated_submesh_gives_two_subspaces_and_one_mesh_part():
    part = mesh_of("TRI3")
    m = part
    m.add_sub(part[0])
    fes = FiniteElementSpace.lagrange1(m)
    assert len(fes) == 2 and sub_handle(fes[0]) != sub_handle(fes[1])
    assert len(fes.mesh()) == 1


def test_mesh_of_two_registries_is_refused():
    fes = FiniteElementSpace(mesh_of("TRI3")) | FiniteElementSpace(mesh_of("TRI3"))
    with pytest.raises(RuntimeError) as e:
        fes.mesh()
    assert str(e.value) == "mismatched Coords"


# ---- elements ----------------------------------------------------------------

def test_element_accessors():
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3"))
    e = fes.element(1, 0)
    assert isinstance(e, Element) and e.index == 0 and e.nodes_per_cell == 3
    assert [x.index for x in fes.elements(sub_idx=0)] == [0]
    with pytest.raises(RuntimeError) as err:
        fes.element(2, 0)
    assert str(err.value) == "index 2 out of bounds (len=2)"
    with pytest.raises(RuntimeError) as err:
        fes.elements(2)
    assert str(err.value) == "index 2 out of bounds (len=2)"
    with pytest.raises(RuntimeError) as err:
        fes.element(0, 1)
    assert str(err.value) == "element index 1 out of range (cell_count=1)"
    with pytest.raises(OverflowError, match="^element: sub_idx must be an integer ≥ 0, got -1$"):
        fes.element(-1, 0)
    with pytest.raises(TypeError, match="cell_idx"):
        fes.element(0, "0")


# ---- texts and signatures ----------------------------------------------------

def test_str_and_repr():
    assert str(FiniteElementSpace(mesh_of("TRI3"))[0:0]) == "FiniteElementSpace: 0 subspace(s)"
    c = Coords(2)
    fes = FiniteElementSpace(mesh_of("SEG2", "TRI3", "QUA4", "SEG2", "TRI3", coords=c))
    h = [x[len("<SubFiniteElementSpace #"):-1] for x in handles(fes)]
    assert str(fes) == f"FiniteElementSpace: 5 subspace(s) [#{h[0]}, #{h[1]}, #{h[2]}, … +2]"
    r = repr(fes[0:1])
    assert r == ("FiniteElementSpace { count: 1, items: {" + handles(fes)[0] + ": " + repr(fes[0]) + "} }")


def test_dump():
    fes = FiniteElementSpace(mesh_of("TRI3"))
    text = dumped(fes, precision=1)
    sub = dumped(fes[0], precision=1)
    lines = sub.rstrip("\n").split("\n")
    expected = (str(fes) + "\n── [0] " + handles(fes)[0] + " ──\n"
                + "".join("  " + line + "\n" for line in lines) + "\n")
    assert text == expected
    assert "0.5" in text and "0.50" not in text


@pytest.mark.parametrize("member, signature", [
    (FiniteElementSpace, "(mesh, interpolation=None, quadrature=None)"),
    (FiniteElementSpace.lagrange1, "(mesh)"),
    (FiniteElementSpace.with_choices, "(mesh, choices)"),
    (FiniteElementSpace.mesh, "(self, /)"),
    (FiniteElementSpace.element, "(self, /, sub_idx, cell_idx)"),
    (FiniteElementSpace.elements, "(self, /, sub_idx)"),
    (FiniteElementSpace.unit, "(self, /)"),
    (FiniteElementSpace.add_sub, "(self, /, sub)"),
    (FiniteElementSpace.add_subs, "(self, /, other)"),
    (FiniteElementSpace.dump, "(self, /, precision=3, max_rows=20, max_cols=12)"),
])
def test_signatures(member, signature):
    assert str(inspect.signature(member)) == signature
