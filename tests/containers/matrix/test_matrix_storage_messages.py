"""A matrix loaded from a file told the user to call finalize(), which then refused in the code's own
words (internal class and namespace names, "global CSR", "kernel"). The messages must point to
assemble() and speak the user's vocabulary; assemble() of the loaded matrix gives the saved values."""
import os
import tempfile

import numpy as np
import pytest

import _rororide as rr

INTERNAL = ("Matrix::", "ops::", "global CSR", "kernel")


def conduction_matrices():
    c = rr.Coords(2)
    n = [[c.add_node([i + 0.1 * (j % 2) * (i % 3), j + 0.07 * i * (j % 2)]) for i in range(4)] for j in range(4)]
    mesh = rr.Mesh(c, "QUA4")
    for j in range(3):
        for i in range(3):
            mesh[0].add_cell([n[j][i], n[j][i + 1], n[j + 1][i + 1], n[j + 1][i]])
    model = rr.heat_conduction(rr.FiniteElementSpace(mesh))
    mat = rr.material_field(model, [("k", 2.5), ("rho", 3.0), ("cp", 7.0)])
    k = rr.stiffness(model, mat)
    return {"K": k, "K * 3": k * 3.0, "lump(M)": rr.lump(rr.mass(model, mat))}


# (saved matrix, whether its blocks are computed from the model: finalize() cannot rebuild those)
CASES = [("K", True), ("K * 3", True), ("lump(M)", False)]


@pytest.mark.parametrize("name,computed", CASES)
def test_a_loaded_matrix_names_assemble(name, computed):
    made = conduction_matrices()
    path = os.path.join(tempfile.mkdtemp(), "m.rr")
    rr.save(path, made)
    back = rr.load(path)[name]
    with pytest.raises(RuntimeError) as e:
        back.dense()
    text = str(e.value)
    assert ("assemble()" in text) == computed and not any(w in text for w in INTERNAL), text
    if computed:
        with pytest.raises(RuntimeError) as f:
            back.finalize()
        assert f.value.args[0].startswith("finalize: this matrix holds blocks computed from a model")
        assert "assemble()" in str(f.value) and not any(w in str(f.value) for w in INTERNAL), str(f.value)
        back.assemble()
    else:
        back.finalize()
    # Re-assembly recomputes the products element by element: the same values up to round-off.
    np.testing.assert_allclose(np.asarray(back.dense()), np.asarray(made[name].dense()), rtol=1e-14, atol=1e-13)
