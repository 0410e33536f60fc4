"""The module frame: version, features, docstring, and the fixed table of
module functions and classes with their text signatures."""
import importlib
import inspect

import pytest

import _rororide

# The module's functions in registration order, with the first line of
# each docstring (its text signature).
FUNCTIONS = [
    ("spill_stats", "spill_stats()"),
    ("save", "save(path, objects)"),
    ("load", "load(path)"),
    ("solve", "solve(matrix, rhs, method=..., cache=True, verbosity=...)"),
    ("solve_eliminate", "solve_eliminate(matrix, model, rhs, method=..., cache=True, verbosity=...)"),
    ("solve_unilateral", "solve_unilateral(matrix, model, rhs, method=..., active_set=None, cache=True, max_iter=100, tol=1e-10, verbosity=...)"),
    ("heat_conduction", "heat_conduction(fespace, symmetry=None)"),
    ("fick", "fick(fespace, species, symmetry=None)"),
    ("radiation", "radiation(fespace, target)"),
    ("interface_transfer", "interface_transfer(side_a, side_b, target, components, tol=...)"),
    ("boundary_transfer", "boundary_transfer(fespace, target, components)"),
    ("truss", "truss(fespace)"),
    ("elasticity", "elasticity(fespace, kinematics, symmetry=None)"),
    ("plasticity_perfect", "plasticity_perfect(fespace, kinematics)"),
    ("plasticity_isotropic", "plasticity_isotropic(fespace, kinematics)"),
    ("drucker_prager", "drucker_prager(fespace, kinematics)"),
    ("ottosen", "ottosen(fespace, kinematics)"),
    ("creep_norton", "creep_norton(fespace, kinematics)"),
    ("creep_blackburn", "creep_blackburn(fespace, kinematics)"),
    ("creep_lemaitre", "creep_lemaitre(fespace, kinematics)"),
    ("viscoplasticity_chaboche", "viscoplasticity_chaboche(fespace, kinematics)"),
    ("viscoplasticity_lemaitre_chaboche", "viscoplasticity_lemaitre_chaboche(fespace, kinematics)"),
    ("damage_tc", "damage_tc(fespace, kinematics)"),
    ("damage_sic_sic", "damage_sic_sic(fespace, kinematics)"),
    ("gurson", "gurson(fespace, kinematics)"),
    ("mazars", "mazars(fespace, kinematics)"),
    ("bernoulli", "bernoulli(fespace)"),
    ("shell", "shell(fespace, model)"),
    ("timoshenko", "timoshenko(fespace)"),
    ("dirichlet", "dirichlet(target, variable, imposed_mesh, multiplier_mesh, sense=None)"),
    ("mpc", "mpc(target, terms, multiplier_mesh, sense=None)"),
    ("embedded", "embedded(target, immersed, host, variables, tol=None)"),
    ("contact", "contact(target, slave, master, variables)"),
    ("from_live_nodes", "from_live_nodes(coords)"),
    ("line", "line(a, b, n_elems, element_type=None)"),
    ("circle", "circle(center, normal, radius, n_elems, element_type=None)"),
    ("arc", "arc(a, center, b, n_elems, element_type=None)"),
    ("sweep", "sweep(mesh_a, mesh_b, n_layers, element_type=None)"),
    ("transfinite", "transfinite(side1, side2, side3, side4, element_type=None)"),
    ("sweep_solid", "sweep_solid(mesh_a, mesh_b, n_layers)"),
    ("extrude", "extrude(mesh, direction, n_layers)"),
    ("revolve", "revolve(mesh, angle, n_layers, center, axis=None)"),
    ("translate", "translate(mesh, vector)"),
    ("rotate", "rotate(mesh, angle, center, axis=None)"),
    ("symmetry_point", "symmetry_point(mesh, center)"),
    ("symmetry_line", "symmetry_line(mesh, a, b)"),
    ("symmetry_plane", "symmetry_plane(mesh, a, b, c)"),
    ("to_quadratic", "to_quadratic(mesh)"),
    ("convert", "convert(mesh, element_type)"),
    ("copy", "copy(mesh, new_nodes=True)"),
    ("triangulate_volume", "triangulate_volume(envelope, size=None, allow_surface_nodes=False)"),
    ("triangulate_surface", "triangulate_surface(contour, element_type, size=None)"),
    ("cleanup", "cleanup(mesh)"),
    ("grid_surface", "grid_surface(contour, element_type, size=None, band=0, all_quad=False, relax=None)"),
    ("grid_surface2", "grid_surface2(contour, element_type, size=None, band=0, all_quad=False, relax=None)"),
    ("merge_triangles", "merge_triangles(mesh)"),
    ("regularize", "regularize(mesh, sweeps=20, angular=True, in_place=False)"),
    ("pave_surface", "pave_surface(contour, element_type, size=None, all_quad=False, relax=None)"),
    ("pave_volume", "pave_volume(envelope, layers=1, thickness=None, size=None)"),
    ("poi1_from_nodes", "poi1_from_nodes(nodes)"),
    ("to_poi1", "to_poi1(mesh)"),
    ("barycenter", "barycenter(mesh)"),
    ("border", "border(mesh, angle_deg=None)"),
    ("skin", "skin(mesh, angle_deg=None)"),
    ("orient", "orient(mesh)"),
    ("invert", "invert(mesh)"),
    ("chain", "chain(mesh)"),
    ("merge_nodes", "merge_nodes(mesh, tol, in_place=False)"),
    ("elements_on", "elements_on(mesh, points, strict=True)"),
    ("points_in_sphere", "points_in_sphere(mesh, center, radius, tol=None)"),
    ("points_on_sphere", "points_on_sphere(mesh, center, radius, tol=None)"),
    ("points_on_plane", "points_on_plane(mesh, origin, normal, tol=None)"),
    ("points_below_plane", "points_below_plane(mesh, origin, normal, tol=None)"),
    ("points_on_line", "points_on_line(mesh, a, b, tol=None)"),
    ("points_in_cylinder", "points_in_cylinder(mesh, base, top, radius, tol=None)"),
    ("points_on_cylinder", "points_on_cylinder(mesh, base, top, radius, tol=None)"),
    ("points_in_cone", "points_in_cone(mesh, base, top, base_radius, top_radius=0.0, tol=None)"),
    ("points_on_cone", "points_on_cone(mesh, base, top, base_radius, top_radius=0.0, tol=None)"),
    ("points_in_torus", "points_in_torus(mesh, center, axis, major_radius, minor_radius, tol=None)"),
    ("points_on_torus", "points_on_torus(mesh, center, axis, major_radius, minor_radius, tol=None)"),
    ('from_arrays', 'from_arrays(coords, node_tags, node_coords, blocks, *, node_fields=..., cell_fields=..., order="rororide")'),
    ("element_type_from_gmsh", "element_type_from_gmsh(code)"),
    ("gauss_to_external", "gauss_to_external(element_type, ref_nodes, order)"),
    ("match_gauss", "match_gauss(element_type, ref_nodes, xi, weights, order)"),
    ("read_gmsh", "read_gmsh(coords, path)"),
    ("read_gmsh_str", "read_gmsh_str(coords, text)"),
    ("export_vtk", "export_vtk(mesh, path, field=None, binary=False)"),
    ('to_arrays', 'to_arrays(groups, *, node_fields=..., element_fields=..., gauss=False, order="rororide", first_tag=1)'),
    ("consolidate_mesh", "consolidate_mesh(mesh)"),
    ("consolidate_node", "consolidate_node(field)"),
    ("consolidate_element", "consolidate_element(field)"),
    ("positions", "positions(mesh, components=None)"),
    ("set_positions", "set_positions(field, components=None)"),
    ("displace", "displace(field, components=None)"),
    ("restrict", "restrict(field, mesh)"),
    ("restrict_like", "restrict_like(field, target)"),
    ("select", "select(field, ge=None, gt=None, le=None, lt=None, components=None)"),
    ("mask_node", "mask_node(field, ge=None, gt=None, le=None, lt=None, components=None)"),
    ("mask_element", "mask_element(field, ge=None, gt=None, le=None, lt=None, components=None)"),
    ("merge", "merge(a, b)"),
    ("gradient", "gradient(field, fespace)"),
    ("deformation", "deformation(u, fespace)"),
    ("interp_to_gauss", "interp_to_gauss(field, fespace)"),
    ("thermal_strain", "thermal_strain(temperature, materials, fespace, t_ref)"),
    ("beam_deformation", "beam_deformation(field, fespace, material)"),
    ("shell_deformation", "shell_deformation(field, fespace, model, material=None)"),
    ("divergence", "divergence(field, prefix)"),
    ("integral", "integral(field, component, fespace=None)"),
    ("xty", "xty(x, y)"),
    ("xtx", "xtx(x, components=None)"),
    ("psca", "psca(x, y)"),
    ("abs", "abs(field)"),
    ("sqrt", "sqrt(field)"),
    ("exp", "exp(field)"),
    ("log", "log(field)"),
    ("log10", "log10(field)"),
    ("cos", "cos(field)"),
    ("sin", "sin(field)"),
    ("tan", "tan(field)"),
    ("sinh", "sinh(field)"),
    ("cosh", "cosh(field)"),
    ("tanh", "tanh(field)"),
    ("stiffness", "stiffness(model, materials)"),
    ("mass", "mass(model, materials)"),
    ("lump", "lump(matrix)"),
    ("geometric", "geometric(model, materials, stress)"),
    ("tangent", "tangent(model, materials, deformation, prev=None, dt=None)"),
    ("flux", "flux(fespace, target, dual)"),
    ("internal_forces", "internal_forces(model, state, solution, materials)"),
    ("external_forces", "external_forces(model, materials)"),
    ("integrate_behavior", "integrate_behavior(model, deformation, materials, prev=None, dt=None)"),
    ("sub_material_field", "sub_material_field(sub_model, components_and_values)"),
    ("material_field", "material_field(model, components_and_values)"),
    ("material_field_per_sub_model", "material_field_per_sub_model(model, components_and_values_per_sub_model)"),]

CLASSES = [
    "Coords", "Node", "SubMesh", "Mesh", "Cell", "Element", "SubNodeField", "NodeField",
    "SubFiniteElementSpace", "FiniteElementSpace", "SubElementField", "ElementField",
    "SubMatrix", "Matrix", "SubModel", "Model", "SubEvolution", "Evolution", "Array",
]


def test_version_and_features():
    """__features__ names the build options compiled in, in their fixed
    order; plotting is listed only once there is something that draws."""
    assert _rororide.__version__ == "0.10.0"
    features = _rororide.__features__
    assert type(features) is tuple
    order = ("python-api", "extension-module", "viz", "viz-interactive", "abi3", "spill")
    assert features == tuple(f for f in order if f in features)
    assert {"python-api", "extension-module", "abi3", "spill"} <= set(features)
    assert ("viz" in features) == hasattr(_rororide.Mesh, "plot")
    assert ("viz-interactive" in features) == ("viz" in features)


def test_module_docstring_names_the_module_and_its_package():
    doc = _rororide.__doc__
    assert "extension-module" in doc and "_rororide" in doc
    assert "from ._rororide import *" in doc


def test_import_twice_gives_the_same_module():
    again = importlib.import_module("_rororide")
    assert again is _rororide


def test_table_is_complete_and_unique():
    assert len(FUNCTIONS) == 134 and len({n for n, _ in FUNCTIONS}) == 134
    assert len(CLASSES) == 19


# What is built so far: every function and class listed here must be
# registered, and nothing else of the table may be. A lost registration
# fails here instead of turning into a skip. Add a name when its core works.
BUILT_FUNCTIONS = {
    "spill_stats",
    "save",
    "load",
    "solve",
    "solve_eliminate",
    "solve_unilateral",
    "stiffness", "mass", "geometric", "tangent",
    "from_live_nodes",
    "line", "circle", "arc", "sweep", "transfinite", "sweep_solid", "extrude", "revolve", "to_quadratic", "convert",
    "poi1_from_nodes",
    "to_poi1",
    "consolidate_node",
    "consolidate_element",
    "positions",
    "set_positions",
    "displace",
    "restrict",
    "restrict_like",
    "mask_node",
    "mask_element",
    "merge",
    "divergence",
    "xty",
    "xtx",
    "psca",
    "abs", "sqrt", "exp", "log", "log10", "cos", "sin", "tan", "sinh", "cosh", "tanh",
    "lump",
    "truss",
    "bernoulli", "timoshenko",
    "shell", "shell_deformation",
    "heat_conduction", "fick", "radiation", "interface_transfer", "boundary_transfer", "flux",
    "external_forces", "thermal_strain",
    "dirichlet", "mpc", "embedded", "contact",
    "barycenter",
    "elasticity",
    "plasticity_perfect", "plasticity_isotropic", "drucker_prager", "ottosen", "creep_norton", "creep_blackburn",
    "creep_lemaitre", "viscoplasticity_chaboche", "viscoplasticity_lemaitre_chaboche", "gurson",
    "mazars", "damage_tc", "damage_sic_sic",
    "gradient",
    "deformation",
    "beam_deformation",
    "interp_to_gauss",
    "integral",
    "integrate_behavior",
    "internal_forces",
    "sub_material_field",
    "material_field",
    "material_field_per_sub_model",
    "from_arrays",
    "gauss_to_external",
    "match_gauss",
    "to_arrays",
    "element_type_from_gmsh",
    "read_gmsh",
    "read_gmsh_str",
    "export_vtk",
    "translate", "rotate", "symmetry_point", "symmetry_line", "symmetry_plane", "copy", "border", "skin", "orient", "invert", "chain", "merge_nodes", "elements_on", "points_in_sphere", "points_on_sphere", "points_on_plane", "points_below_plane", "points_on_line", "points_in_cylinder", "points_on_cylinder", "points_in_cone", "points_on_cone", "points_in_torus", "points_on_torus", "consolidate_mesh", "select",
    "pave_surface", "cleanup", "merge_triangles", "regularize",
    "grid_surface", "grid_surface2",
    "triangulate_surface",
    "triangulate_volume", "pave_volume",
}

BUILT_CLASSES = {
    "Coords", "Node", "SubMesh", "Mesh", "Cell", "Element", "SubNodeField", "NodeField",
    "SubFiniteElementSpace", "FiniteElementSpace", "SubElementField", "ElementField",
    "SubMatrix", "Matrix", "SubModel", "Model", "SubEvolution", "Evolution", "Array",
}


def test_built_lists_name_only_table_entries():
    assert BUILT_FUNCTIONS <= {n for n, _ in FUNCTIONS}
    assert BUILT_CLASSES <= set(CLASSES)


@pytest.mark.parametrize("name,signature", FUNCTIONS, ids=[n for n, _ in FUNCTIONS])
def test_function_signatures_and_presence(name, signature):
    fn = getattr(_rororide, name, None)
    if name not in BUILT_FUNCTIONS:
        assert fn is None, f"{name} is registered but not listed as built"
        return
    assert fn is not None, f"{name} is listed as built but not registered"
    # The interpreter takes the docstring's first line as the text signature
    # (and strips it from __doc__).
    assert name + fn.__text_signature__ == signature
    params = inspect.signature(fn).parameters
    expected = signature[len(name) + 1:-1]
    names = [p.split("=")[0].strip() for p in expected.split(",") if p.strip() and p.strip() != "*"]
    assert list(params) == names


def test_registration_order_follows_the_table():
    # Functions are added in table order, then classes in class order.
    order = [n for n in vars(_rororide) if not n.startswith("__")]
    functions = [n for n, _ in FUNCTIONS if n in BUILT_FUNCTIONS]
    classes = [c for c in CLASSES if c in BUILT_CLASSES]
    assert order == functions + classes


@pytest.mark.parametrize("name", CLASSES)
def test_classes_and_presence(name):
    cls = getattr(_rororide, name, None)
    if name not in BUILT_CLASSES:
        assert cls is None, f"{name} is registered but not listed as built"
        return
    assert isinstance(cls, type)
    assert cls.__module__ == "_rororide"


def test_nothing_unexpected_is_registered():
    public = {n for n in dir(_rororide) if not n.startswith("__")}
    assert public <= {n for n, _ in FUNCTIONS} | set(CLASSES)


def test_a_second_execution_in_one_process_is_refused():
    # The classes live in process-wide state: a second module object would
    # replace them under the objects of the first, so it is refused.
    import subprocess
    import sys
    code = (
        "import importlib.util, _rororide\n"
        "found = importlib.util.find_spec('_rororide')\n"
        "again = importlib.util.module_from_spec(found)\n"
        "try:\n"
        "    found.loader.exec_module(again)\n"
        "except ImportError as e:\n"
        "    print('refused:', e)\n"
        "c = _rororide.Coords(2)\n"
        "print(type(c).__name__)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "refused: _rororide can be executed only once per process; use the module already in sys.modules",
        "Coords",
    ]


# Docstrings say what the code does, in English: texts that described an
# earlier behaviour (a French help text, the cutting-plane return of
# Ottosen's law, a 2-D Coords that flattened a gmsh file) are gone, and
# what a user must know is there (which elements row-sum lumping suits).
@pytest.mark.parametrize("name, present, absent", [
    ("flux", ["distributed load", "dual row", "external_forces"], ["Charge", "densité", "ligne", " est "]),
    ("ottosen", ["closest-point", "Newton", "exact", "dual numbers"], ["Cutting-plane", "central-difference"]),
    ("lump", ["SEG3, QUA9 and HEX27", "TRI6", "refuses"], []),
    ("read_gmsh", ["is refused", "nothing is flattened"], ["flattens onto"]),
    ("read_gmsh_str", ["is refused", "nothing is flattened"], ["flattens onto"]),
    ("geometric", ["shell has none and is refused"], []),
])
def test_docstrings_say_what_the_code_does(name, present, absent):
    doc = getattr(_rororide, name).__doc__
    for text in present:
        assert text in doc, (name, text)
    for text in absent:
        assert text not in doc, (name, text)


def test_the_matrix_lump_method_names_the_suited_elements():
    assert "HEX27" in _rororide.Matrix.lump.__doc__ and "TRI6" in _rororide.Matrix.lump.__doc__
