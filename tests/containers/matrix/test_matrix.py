"""The Matrix class: hand-built blocks and their refusals, finalization
(and its rebuild after a block changed), queries, indexing, aggregate
editing, lumping, the operators and the texts."""
import contextlib
import io
import re

import pytest

from _rororide import Coords, Matrix, Mesh, SubMatrix, lump, poi1_from_nodes

NOT_FINALIZED = "Matrix has not been finalized; call finalize() before solving or reading it"


def points(n, coords=None):
    c = coords or Coords(2)
    nodes = [c.add_node([float(i), 0.0]) for i in range(n)]
    return c, nodes, poi1_from_nodes(nodes)


def filled(mesh, nodes, table, symmetry="none", dual="f", primal="u"):
    m = Matrix.block(mesh, mesh, [dual], [primal], symmetry=symmetry)
    for i, row in enumerate(table):
        for j, v in enumerate(row):
            if v:
                m[0].add_entry(nodes[i], dual, nodes[j], primal, v)
    return m


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def test_empty_matrix():
    m = Matrix()
    assert len(m) == 0 and m.entries() == [] and m.entry_count() == 0
    assert m.physics() == [] and m.field_names() == [] and m.symmetric is True
    assert (m.n_rows(), m.n_cols()) == (0, 0)
    with pytest.raises(RuntimeError, match=f"^{re.escape(NOT_FINALIZED)}$"):
        m.dense()
    with pytest.raises(TypeError):
        Matrix(1)
    assert str(m) == "Matrix: 0 sub-matrix(es), 0 row(s) × 0 col(s), symmetric, ~0 B"


def test_block_arguments():
    c, n, mesh = points(3)
    m = Matrix.block(mesh, mesh, ["u_x"], ["u_x"])
    assert len(m) == 1 and (m[0].n_rows(), m[0].n_cols()) == (3, 3)
    assert m.get(n[0], "u_x", n[1], "u_x") == 0.0 and m.entries() == []
    assert m.symmetric is False
    assert Matrix.block(mesh, mesh, ["u"], ["u"], symmetry="  FULL ").symmetric is True
    with pytest.raises(ValueError) as e:
        Matrix.block(mesh, mesh, ["u"], ["u"], ordering="Nodes_Then_Vars")
    assert str(e.value) == "unknown ordering 'Nodes_Then_Vars'; expected 'nodes_then_vars' or 'vars_then_nodes'"
    with pytest.raises(ValueError) as e:
        Matrix.block(mesh, mesh, ["u"], ["u"], symmetry=" half ")
    assert str(e.value) == "unknown symmetry 'half' (expected full|none)"
    with pytest.raises(TypeError, match="^expected a SubMesh or a unitary Mesh$"):
        Matrix.block([n[0]], mesh, ["u"], ["u"])
    with pytest.raises(RuntimeError, match=r"^expected a unitary Mesh \(exactly one submesh\(es\)\), found 2$"):
        Matrix.block(mesh | poi1_from_nodes(n[:1]), mesh, ["u"], ["u"])
    with pytest.raises(TypeError, match="ordering"):
        Matrix.block(mesh, mesh, ["u"], ["u"], ordering=None)
    with pytest.raises(TypeError, match="symmetry"):
        Matrix.block(mesh, mesh, ["u"], ["u"], symmetry=None)
    with pytest.raises(TypeError):
        Matrix.block(mesh, mesh, "u", ["u"])
    # The ordering is checked before the supports.
    with pytest.raises(ValueError):
        Matrix.block(None, None, ["u"], ["u"], ordering="x")
    # The supports are sealed.
    with pytest.raises(RuntimeError, match="sealed"):
        mesh[0].add_cell([n[0]])


# A support that repeated a node let add_entry and get use positions that
# row_dofs and the DOF keys gave to other nodes; two supports on different
# Coords gave colliding DOF keys. Both are refused when the block is made.
def test_block_refuses_repeated_nodes_and_two_registries():
    c, n, _ = points(3)
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[0], n[1]])
    seg[0].add_cell([n[1], n[2]])
    with pytest.raises(RuntimeError) as e:
        Matrix.block(seg, seg, ["u"], ["u"])
    assert str(e.value) == ("SubMatrix: row_support lists NodeId(1) more than once; "
                            "a block support must list each node once")
    _, _, here = points(2, c)
    _, _, there = points(2)
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        Matrix.block(here, there, ["u"], ["u"])
    m = Matrix.block(here, here, ["u"], ["u"])
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        m.add_sub(Matrix.block(there, there, ["u"], ["u"])[0])
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        m + Matrix.block(there, there, ["u"], ["u"])
    assert len(m) == 1


def test_get_sums_blocks_then_reads_the_stored_matrix():
    c, n, mesh = points(2)
    a = filled(mesh, n, [[1.0, 0.0], [0.0, 1.0]])
    b = filled(mesh, n, [[2.0, 0.0], [0.0, 0.0]])
    m = a + b
    assert m.get(n[0], "f", n[0], "u") == 3.0
    rows = m.n_rows()
    m.finalize()
    assert m.n_rows() == rows == 2
    assert m.get(n[0], "f", n[0], "u") == 3.0
    assert m.get(n[0], "f", n[1], "u") == 0.0
    assert m.get(n[0], "x", n[0], "u") == 0.0
    assert m.dense() == [3.0, 0.0, 0.0, 1.0]
    assert m.row_dofs() == [(0, "f"), (1, "f")] and m.col_dofs() == [(0, "u"), (1, "u")]
    with pytest.raises(TypeError, match="row_node"):
        m.get(0, "f", n[0], "u")
    m.finalize()  # harmless
    assert m.dense() == [3.0, 0.0, 0.0, 1.0]


# An entry added to a block after finalize() stayed out of the stored
# matrix until assemble(): finalize() now takes it in, and until then the
# old storage is never read (get() reads the blocks; dense(), products
# and solves refuse, naming finalize()).
STALE = ("Matrix: its blocks changed since its storage was built (entries added or set after finalize()); call "
         "finalize() again before solving or reading it")


def test_finalize_takes_in_entries_added_since():
    c, n, mesh = points(2)
    m = filled(mesh, n, [[1.0, 0.0], [0.0, 1.0]])
    m.finalize()
    m[0].add_entry(n[0], "f", n[1], "u", 5.0)
    assert len(m.entries()) == 3 and m[0].get(n[0], "f", n[1], "u") == 5.0
    assert m.get(n[0], "f", n[1], "u") == 5.0
    with pytest.raises(RuntimeError, match="^" + re.escape(STALE) + "$"):
        m.dense()
    m.finalize()
    assert m.get(n[0], "f", n[1], "u") == 5.0 and m.dense() == [1.0, 5.0, 0.0, 1.0]


def test_aggregate_editing_and_indexing():
    c, n, mesh = points(2)
    m = filled(mesh, n, [[1.0, 2.0], [3.0, 4.0]])
    m.finalize()
    s = m[0]
    m.add_sub(s)
    assert len(m) == 2 and len(m.entries()) == 8
    with pytest.raises(RuntimeError, match=re.escape(NOT_FINALIZED)):
        m.dense()
    m.finalize()
    assert m.dense() == [2.0, 4.0, 6.0, 8.0]
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        m.add_subs(m)
    other = filled(mesh, n, [[0.0, 1.0], [0.0, 0.0]])
    m.add_subs(other)
    assert len(m) == 3
    assert m[-1].entries() == other[0].entries()
    assert [b.entry_count() for b in m[::-1]] == [1, 4, 4]
    assert isinstance(m[1:], Matrix) and len(m[1:]) == 2 and len(m[5:]) == 0
    for bad in (3, -4):
        with pytest.raises(IndexError) as e:
            m[bad]
        assert str(e.value) == f"Matrix index {bad} out of range (len=3)"
    with pytest.raises(TypeError, match="^Matrix indices must be integers or slices$"):
        m["0"]
    assert [b.entry_count() for b in m] == [4, 4, 1]
    with pytest.raises(RuntimeError, match=r"^expected a unitary Matrix \(exactly one sub-matrix\(es\)\), found 3$"):
        m.unit()
    assert other.unit().entries() == other[0].entries()
    assert m.filter("mechanical").entry_count() == 0
    with pytest.raises(ValueError) as e:
        m.filter("heat")
    assert str(e.value) == ("argument 'physics' of Matrix.filter(): unknown physics 'heat' (expected mechanical|thermal|constraint|other|"
                            "diffusion|radiation)")


def test_memory_and_texts():
    c, n, mesh = points(2)
    m = filled(mesh, n, [[1.0, 2.0], [3.0, 4.0]], symmetry="full")
    assert m.memory_bytes() == 96
    m.finalize()
    # 4 values, 3 row offsets, 4 column indices, 2 row keys, 2 column keys.
    assert m.memory_bytes() == 96 + 8 * 15
    assert re.fullmatch(r"Matrix: 1 sub-matrix\(es\) \[#[0-9a-f]+\], 2 row\(s\) × 2 col\(s\), symmetric, ~216 B",
                        str(m))
    assert re.fullmatch(r"Matrix \{ count: 1, summary: 2 row\(s\) × 2 col\(s\), symmetric, ~216 B, "
                        r"items: \{<SubMatrix #[0-9a-f]+>: SubMatrix \{ n_rows: 2, .* factor: 1\.0 \}\} \}", repr(m))
    text = dumped(m, precision=1)
    assert text.splitlines()[0] == str(m)
    assert [line.split() for line in text.splitlines()[1:4]] == [
        ["(0,u)", "(1,u)"], ["(0,f)", "1.0", "2.0"], ["(1,f)", "3.0", "4.0"]]
    five = m + m + m + m + m
    assert re.search(r"\[#[0-9a-f]+, #[0-9a-f]+, #[0-9a-f]+, … \+2\]", str(five))


def test_lump():
    c, n, mesh = points(3)
    pair = poi1_from_nodes(n[:2])
    m = filled(pair, n, [[2.0, 1.0], [1.0, 2.0]])
    with pytest.raises(RuntimeError, match=re.escape(NOT_FINALIZED)):
        m.lump()
    m.finalize()
    d = m.lump()
    # The diagonal is held as a literal block too, so algebra keeps it.
    assert len(d) == 1 and d.entries() == [(n[0].id, "f", n[0].id, "u", 3.0), (n[1].id, "f", n[1].id, "u", 3.0)]
    assert d.dense() == [3.0, 0.0, 0.0, 3.0] == lump(m).dense()
    assert d.row_dofs() == m.row_dofs()
    rect = Matrix.block(pair, mesh, ["f"], ["u"])
    rect.finalize()
    with pytest.raises(RuntimeError, match="^lump: matrix must be square, got 2×3$"):
        rect.lump()
    with pytest.raises(TypeError, match="matrix"):
        lump(m[0])


def test_operators():
    c, n, mesh = points(2)
    m = filled(mesh, n, [[1.0, 2.0], [0.0, 4.0]])
    m.finalize()
    assert (m * 2.0).dense() == (2.0 * m).dense() == [2.0, 4.0, 0.0, 8.0]
    assert (m * 2).dense() == [2.0, 4.0, 0.0, 8.0] and (m * True).dense() == m.dense()
    assert (m / 2).dense() == [0.5, 1.0, 0.0, 2.0]
    assert (-m).dense() == [-1.0, -2.0, 0.0, -4.0]
    assert (m * 0.0)[0].factor == 0.0
    with pytest.raises(TypeError, match=r"^matrix \+ x: the right-hand side must be a Matrix or a SubMatrix$"):
        m + 1.0
    with pytest.raises(TypeError, match=r"^matrix - x: the right-hand side must be a Matrix or a SubMatrix$"):
        m - 1.0
    with pytest.raises(TypeError, match="unsupported operand"):
        1.0 + m
    with pytest.raises(TypeError, match="unsupported operand"):
        2.0 / m
    with pytest.raises(TypeError):
        m * m
    with pytest.raises(TypeError):
        m * m[0]
    with pytest.raises(ZeroDivisionError, match="^matrix division by zero$"):
        m / 0
    with pytest.raises(ValueError, match="^matrix division by inf: every value of the result would be non-finite$"):
        m / float("inf")

    assert len(m + m) == 2 and len(m | m) == 1 and len(m - m) == 2
    z = m - m
    z.finalize()
    assert z.dense() == [0.0, 0.0, 0.0, 0.0]
    # The sum of two finalized matrices is finalized at once; with an
    # operand that is not, the sum waits for finalize() or assemble().
    twice = m + m
    assert twice.dense() == [2 * v for v in m.dense()] and (m - m).dense() == [0.0] * 4
    raw = filled(mesh, n, [[1.0, 0.0], [0.0, 1.0]])
    later = [m + raw, raw - m]
    for x in later:
        with pytest.raises(RuntimeError, match=re.escape(NOT_FINALIZED)):
            x.dense()
        x.finalize()
    assert later[0].dense() == [2.0, 2.0, 0.0, 5.0] and later[1].dense() == [0.0, -2.0, 0.0, -3.0]
    twice.finalize()
    assert twice.dense() == [2 * v for v in m.dense()]

    s = m[0]
    assert len(m | s) == 1 and len(s | m) == 1
    assert len(m + s) == 2 and len(s + m) == 2 and len(m - s) == 2 and len(s - m) == 2
    # Sums share the matrix's handles, scaling copies them.
    shared, copied = m + m, m * 1.0
    s.add_entry(n[1], "f", n[0], "u", 9.0)
    assert shared[0].entry_count() == 4 and copied[0].entry_count() == 3
    # The union of one block with itself is finalized at once.
    assert len(s | s) == 1 and (s | s).dense()[2] == 9.0


def test_entries_and_field_names_over_blocks():
    c, n, mesh = points(2)
    a = Matrix.block(mesh, mesh, ["f_x", "f_y"], ["u_x", "u_y"])
    b = Matrix.block(mesh, mesh, ["f_y", "q"], ["u_y", "T"])
    a[0].add_entry(n[1], "f_y", n[0], "u_x", 1.0)
    b[0].add_entry(n[0], "q", n[1], "T", 2.0)
    m = a | b
    assert m.field_names() == ["f_x", "f_y", "u_x", "u_y", "q", "T"]
    assert m.entries() == [(1, "f_y", 0, "u_x", 1.0), (0, "q", 1, "T", 2.0)]
    assert m.entry_count() == 2
    m.finalize()
    assert m.n_rows() == 6 and m.n_cols() == 6
