"""The SubMatrix class: the block view of a Matrix — local numbering,
entries and their refusals, reads, products, scaling operators and
texts."""
import contextlib
import io
import math

import pytest

from _rororide import Coords, Matrix, SubMatrix, poi1_from_nodes


def points(n, dim=2):
    c = Coords(dim)
    nodes = [c.add_node([float(i)] + [0.0] * (dim - 1)) for i in range(n)]
    return c, nodes, poi1_from_nodes(nodes)


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


@pytest.mark.parametrize("ordering, expected", [
    ("nodes_then_vars", [(1, "u_x"), (1, "u_y"), (2, "u_x"), (2, "u_y")]),
    ("vars_then_nodes", [(1, "u_x"), (2, "u_x"), (1, "u_y"), (2, "u_y")]),
])
def test_local_numbering(ordering, expected):
    c = Coords(2)
    c.add_node([0.0, 0.0])
    nodes = [c.add_node([float(i), 0.0]) for i in (1, 2)]
    mesh = poi1_from_nodes(nodes)
    s = Matrix.block(mesh, mesh, ["u_x", "u_y"], ["u_x", "u_y"], ordering=ordering)[0]
    assert (s.n_rows(), s.n_cols()) == (4, 4)
    assert s.row_dofs() == expected
    assert s.col_dofs() == expected
    # An entry lands at the local position of the ordering.
    s.add_entry(nodes[1], "u_x", nodes[0], "u_y", 7.0)
    dense = s.dense()
    row = [r for r, dof in enumerate(expected) if dof == (2, "u_x")][0]
    col = [k for k, dof in enumerate(expected) if dof == (1, "u_y")][0]
    assert dense[row * 4 + col] == 7.0 and sum(dense) == 7.0


def test_repeated_entries_are_kept_and_summed_where_read():
    _, n, mesh = points(2)
    s = Matrix.block(mesh, mesh, ["f"], ["u"])[0]
    s.add_entry(n[0], "f", n[1], "u", 1.5)
    s.add_entry(n[0], "f", n[1], "u", 2.5)
    assert s.get(n[0], "f", n[1], "u") == 4.0
    assert (s.entry_count(), len(s), s.memory_bytes()) == (2, 2, 48)
    assert s.entries() == [(0, "f", 1, "u", 1.5), (0, "f", 1, "u", 2.5)]
    assert s.dense() == [0.0, 4.0, 0.0, 0.0]
    assert s.mul_dense([10.0, 100.0]) == [400.0, 0.0]
    # An addressed position without entries reads -0.0; a node or field the
    # block does not address reads 0.0.
    assert math.copysign(1, s.get(n[1], "f", n[0], "u")) == -1
    _, other, _ = points(1)
    assert s.get(other[0], "f", n[0], "u") == 0.0
    assert s.get(n[0], "nope", n[0], "u") == 0.0
    # Any float is accepted, an int too.
    s.add_entry(n[1], "f", n[1], "u", 3)
    s.add_entry(n[1], "f", n[1], "u", math.inf)
    assert s.get(n[1], "f", n[1], "u") == math.inf


def test_add_entry_refusals_in_order():
    c, n, mesh = points(2)
    far = [c.add_node([9.0, 9.0]) for _ in range(2)]
    s = Matrix.block(mesh, mesh, ["f"], ["u"])[0]
    cases = [
        ((far[0], "g", far[1], "v"), f"add_entry: row node NodeId({far[0].id}) not in row_support"),
        ((n[0], "g", far[1], "v"), "add_entry: row var 'g' not in dual_vars"),
        ((n[0], "f", far[1], "v"), f"add_entry: col node NodeId({far[1].id}) not in col_support"),
        ((n[0], "f", n[1], "v"), "add_entry: col var 'v' not in primal_vars"),
    ]
    for args, message in cases:
        with pytest.raises(RuntimeError) as e:
            s.add_entry(*args, 1.0)
        assert str(e.value) == message
    assert s.entry_count() == 0
    with pytest.raises(TypeError, match="row_node"):
        s.add_entry(0, "f", n[1], "u", 1.0)
    with pytest.raises(TypeError, match="value"):
        s.add_entry(n[0], "f", n[1], "u", "1")
    with pytest.raises(RuntimeError, match="^mul_dense: x has length 3 but sub-matrix has 2 columns$"):
        s.mul_dense([1.0, 2.0, 3.0])
    with pytest.raises(TypeError):
        s.mul_dense("12")


def test_scaling_makes_independent_blocks():
    _, n, mesh = points(2)
    m = Matrix.block(mesh, mesh, ["f"], ["u"], symmetry="full")
    s = m[0]
    s.add_entry(n[0], "f", n[0], "u", 1.0)
    s.add_entry(n[1], "f", n[0], "u", -3.0)
    d = 2.0 * s
    assert isinstance(d, SubMatrix)
    assert d.factor == 2.0 and (s * 2).factor == 2.0 and s.factor == 1.0
    assert d.dense() == [2 * v for v in s.dense()]
    assert [e[4] for e in d.entries()] == [2.0, -6.0]
    assert (-s).factor == -1.0 and isinstance(-s, SubMatrix)
    assert (s / 4).factor == 0.25
    # Copies do not follow the block they were made from.
    s.add_entry(n[1], "f", n[1], "u", 5.0)
    assert d.entry_count() == 2 and m[0].entry_count() == 3
    assert d.is_symmetric and s.is_symmetric
    with pytest.raises(ZeroDivisionError, match="^sub_matrix division by zero$"):
        s / 0
    with pytest.raises(ZeroDivisionError):
        s / -0.0
    for bad, text in ((math.inf, "inf"), (-math.inf, "-inf"), (math.nan, "NaN")):
        with pytest.raises(ValueError) as e:
            s / bad
        assert str(e.value) == f"sub_matrix division by {text}: every value of the result would be non-finite"
    with pytest.raises(TypeError):
        s * s
    with pytest.raises(TypeError):
        "2" * s


def test_sums_and_unions_of_blocks():
    _, n, mesh = points(2)
    m = Matrix.block(mesh, mesh, ["f"], ["u"])
    s = m[0]
    s.add_entry(n[0], "f", n[0], "u", 1.0)
    both = s + s
    assert isinstance(both, Matrix) and len(both) == 2
    both.finalize()
    assert both.dense() == [2.0, 0.0, 0.0, 0.0]
    diff = s - s
    diff.finalize()
    assert diff.dense()[0] == 0.0
    u = s | s
    assert len(u) == 1 and u.dense() == [1.0, 0.0, 0.0, 0.0]  # finalized at once
    with pytest.raises(TypeError, match=r"^sub_matrix \+ x: the right-hand side must be a Matrix or a SubMatrix$"):
        s + 1.0
    with pytest.raises(TypeError, match=r"^sub_matrix - x: the right-hand side must be a Matrix or a SubMatrix$"):
        s - [1]
    with pytest.raises(TypeError):
        1.0 + s


def test_no_constructor_and_texts():
    with pytest.raises(TypeError):
        SubMatrix()
    _, n, mesh = points(3)
    s = Matrix.block(mesh, mesh, ["f"], ["u"], symmetry="full")[0]
    for i in range(3):
        for j in range(3):
            s.add_entry(n[i], "f", n[j], "u", 1.0)
    assert str(s) == "SubMatrix: 3 row(s) × 3 col(s), 9 entries, symmetric"
    assert repr(s) == ('SubMatrix { n_rows: 3, n_cols: 3, entries: 9, memory: 216 B, symmetry: Full, '
                       'dual_vars: ["f"], primal_vars: ["u"], ordering: NodesThenVars, factor: 1.0 }')
    assert str(-s) == "SubMatrix: 3 row(s) × 3 col(s), 9 entries, symmetric, ×-1"
    assert s.physics() == [] and s.field_names() == ["f", "u"]
    text = dumped(s, precision=1)
    lines = text.splitlines()
    assert lines[0] == str(s)
    assert lines[1] == "  symmetry: full, ordering: NodesThenVars, factor: 1.0"
    assert lines[2] == "  dual_vars: [f], primal_vars: [u]"
    assert lines[3].split() == ["(0,u)", "(1,u)", "(2,u)"]
    assert lines[4].split() == ["(0,f)", "1.0", "1.0", "1.0"]
