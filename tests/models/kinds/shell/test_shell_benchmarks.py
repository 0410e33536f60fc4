"""Shells against published answers on the meshes engineers use (the cases
are described in shell_cases.py): simply supported plates thin and thick on
regular and jittered meshes, the Scordelis–Lo roof, the pinched cylinder,
the hemisphere and the thin twisted beam, with every form. Before the
assumed shear field, thick triangles locked (0.0064 of the thin plate at 32
per side), thick quadrangles locked when distorted (0.62), and warped
quadrangles strained under rigid motions (the twisted beam reached 0.0007
of its answer)."""
import pytest

from shell_cases import cylinder, hemisphere, plate, roof, twisted_beam

FORMS = [("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4")]


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("slenderness", [10, 1000])
@pytest.mark.parametrize("jitter", [0.0, 0.3])
def test_simply_supported_plate_at_16_per_side(model, element, slenderness, jitter):
    ratio = plate(16, element, model, slenderness, jitter)
    assert ratio == pytest.approx(1.0, abs=0.02)


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("case", [roof, cylinder, hemisphere], ids=["roof", "cylinder", "hemisphere"])
def test_curved_shells_at_32_per_side(case, model, element):
    assert case(32, element, model) == pytest.approx(1.0, abs=0.02)


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("across", [False, True], ids=["in_plane", "out_of_plane"])
def test_thin_twisted_beam_at_48_by_8(model, element, across):
    assert twisted_beam(48, 8, element, model, across) >= 0.98
