"""Accuracy of the shell forms on the problems with published answers
(described in tests/models/kinds/shell/shell_cases.py): the computed value
over the reference, per form, as the mesh is refined. Run by hand:

    python3 bench/shell_accuracy.py

Prints one Markdown table: a row per problem and mesh, a column per form
(thick on TRI3 and QUA4, the discrete Kirchhoff DKT and DKQ).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "models", "kinds",
                                "shell"))

from shell_cases import MORLEY_30, cylinder, hemisphere, plate, roof, skew_plate, twisted_beam  # noqa: E402

FORMS = [("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4")]
ROWS = []
for n in (4, 8, 16, 32):
    ROWS.append((f"SS plate a/h = 1000, {n}×{n}", lambda e, m, n=n: plate(n, e, m, 1000)))
for n in (4, 8, 16, 32):
    ROWS.append((f"SS plate a/h = 1000, {n}×{n}, jittered 0.3", lambda e, m, n=n: plate(n, e, m, 1000, 0.3)))
for n in (8, 16):
    ROWS.append((f"SS plate a/h = 10, {n}×{n}", lambda e, m, n=n: plate(n, e, m, 10)))
    ROWS.append((f"SS plate a/h = 10, {n}×{n}, jittered 0.3", lambda e, m, n=n: plate(n, e, m, 10, 0.3)))
for n in (8, 16, 32):
    ROWS.append((f"Morley skew plate 30°, L/h = 1000, {n}×{n}",
                 lambda e, m, n=n: skew_plate(n, e, m) / MORLEY_30))
for name, case in (("Scordelis–Lo roof", roof), ("pinched cylinder", cylinder), ("hemisphere", hemisphere)):
    for n in (2, 3, 4, 8, 16, 32):
        ROWS.append((f"{name}, {n}×{n}", lambda e, m, case=case, n=n: case(n, e, m)))
for nx, ny in ((12, 2), (24, 4), (48, 8)):
    ROWS.append((f"twisted beam h = 0.0032 in plane, {nx}×{ny}",
                 lambda e, m, nx=nx, ny=ny: twisted_beam(nx, ny, e, m)))
    ROWS.append((f"twisted beam h = 0.0032 across, {nx}×{ny}",
                 lambda e, m, nx=nx, ny=ny: twisted_beam(nx, ny, e, m, across=True)))

# The thick forms against the discrete Kirchhoff ones on the same skewed
# mesh (thin: the same limit), at 30°, 45° and 60°.
for angle in (30.0, 45.0, 60.0):
    for n in (16, 32):
        ROWS.append((f"skew plate {angle:.0f}°, L/h = 1000, {n}×{n}: thick / Kirchhoff",
                     lambda e, m, n=n, angle=angle: skew_plate(n, e, m, angle) / skew_plate(n, e, "kirchhoff", angle)))

print("| problem, mesh | thick TRI3 | thick QUA4 | DKT | DKQ |")
print("|---|---|---|---|---|")
for label, run in ROWS:
    values = [run(element, model) for model, element in FORMS]
    print(f"| {label} | " + " | ".join(f"{v:.4f}" for v in values) + " |", flush=True)
