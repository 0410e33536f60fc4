"""Row-sum lumping of quadratic elements gave zero (TRI6 corners) or negative (QUA8, HEX20) diagonal
entries in silence; lump must refuse a matrix whose row sum is not positive where its diagonal is,
naming the node, the variable and the element, and keep the row sums everywhere else.

The reference is numpy's row sums of the consistent capacity matrix."""
import re

import numpy as np
import pytest

import _rororide as r
from mesh_blocks import TYPES_2D, TYPES_3D, block, space

TYPES = TYPES_2D + TYPES_3D


def capacity(etype):
    c = r.Coords(2 if etype in TYPES_2D else 3)
    mesh = block(c, etype, n=(1, 1, 1), h=0.5)
    model = r.heat_conduction(space(mesh))
    return r.mass(model, r.material_field(model, [("k", 1.0), ("rho", 2.0), ("cp", 3.0)]))


@pytest.mark.parametrize("etype", TYPES)
def test_lump_keeps_positive_row_sums_and_refuses_the_rest(etype):
    m = capacity(etype)
    dense = np.asarray(m.dense()).reshape(m.n_rows(), m.n_cols())
    sums = dense.sum(axis=1)
    bad = (sums <= 1e-12 * np.abs(dense).max()) & (np.diag(dense) > 0)
    # The README's list of the elements row-sum lumping suits.
    suits = etype in {"TRI3", "QUA4", "QUA9", "TET4", "PENTA6", "PYRA5", "HEX8", "HEX27"}
    assert bad.any() != suits, f"{etype}: row sums {np.sort(sums)[:3]}"
    if suits:
        lumped = np.asarray(r.lump(m).dense()).reshape(m.n_rows(), m.n_cols())
        np.testing.assert_allclose(np.diag(lumped), sums, rtol=1e-13)
        assert np.count_nonzero(lumped - np.diag(np.diag(lumped))) == 0
        return
    with pytest.raises(RuntimeError) as e:
        r.lump(m)
    text = str(e.value)
    found = re.match(r"^lump: the row sum at node (\d+), variable q is (\S+) while its diagonal entry is (\S+) — "
                     r"row-sum lumping does not suit the element there \((\w+)\)", text)
    assert found, text
    node, named_type = int(found.group(1)), found.group(4)
    assert named_type == etype
    rows = [i for i, (n, v) in enumerate(m.row_dofs()) if n == node and v == "q"]
    assert len(rows) == 1 and bad[rows[0]]
    assert float(found.group(2)) == pytest.approx(sums[rows[0]], abs=1e-12 * np.abs(dense).max())
