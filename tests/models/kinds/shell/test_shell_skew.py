"""Thick shells on skewed cells (Morley's rhombic plate, shell_cases.py):
with bilinear rotations tied to the side gaps alone, the thin thick facets
bent too little on parallelogram cells, 0.84 (QUA4) and 0.94 (TRI3) of the
discrete Kirchhoff facets on the same 32 × 32 mesh at 30°, 0.95 at 45°, and
at every thickness from L/h = 10^3 to 10^5 (0.937 still at 128 × 128). The
thick forms must follow the discrete Kirchhoff ones on skewed meshes at
every thinness, approach Morley's thin-plate value, and still carry their
shear when the plate is thick."""
import pytest

from shell_cases import MORLEY_30, skew_plate

@pytest.mark.parametrize("element", ["TRI3", "QUA4"])
@pytest.mark.parametrize("angle", [30.0, 45.0])
@pytest.mark.parametrize("slenderness", [1e3, 1e5])
def test_thin_thick_facets_follow_the_kirchhoff_facets_on_skewed_cells(element, angle, slenderness):
    for n in (16, 32):
        thick = skew_plate(n, element, "thick", angle, slenderness)
        kirchhoff = skew_plate(n, element, "kirchhoff", angle, slenderness)
        assert thick / kirchhoff == pytest.approx(1.0, abs=1e-3)


@pytest.mark.parametrize("element", ["TRI3", "QUA4"])
def test_thick_facets_approach_morleys_value(element):
    # The thin-plate reference 4.08e-4 q·L⁴/D of the 30° plate: each
    # refinement comes closer, within 2.5 % at 32 × 32.
    coarse, fine = (skew_plate(n, element, "thick") for n in (16, 32))
    assert abs(fine - MORLEY_30) < abs(coarse - MORLEY_30)
    assert fine == pytest.approx(MORLEY_30, rel=0.025)


@pytest.mark.parametrize("element", ["TRI3", "QUA4"])
def test_a_thick_skew_plate_keeps_its_shear_deflection(element):
    # At L/h = 10 the shear adds several percent to the bending deflection
    # (k_s·G·h against D/L²): the thick form must not fall back to the
    # Kirchhoff facet there.
    thick = skew_plate(16, element, "thick", 45.0, 10.0)
    kirchhoff = skew_plate(16, element, "kirchhoff", 45.0, 10.0)
    assert thick / kirchhoff > 1.05
