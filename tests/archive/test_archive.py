"""save and load: exact bytes of small archives, round trips of every class,
sharing, recounted node uses, the refusals of save and of load, and damaged
files (cut short, bit-flipped, hostile counts) that must fail cleanly."""
import enum
import errno
import os
import resource
import signal
import stat
import struct
import subprocess
import sys
import textwrap

import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Matrix, Mesh, NodeField, load, save)

HEADER = b"RORORIDE" + struct.pack("<I", 1)


# ---- an independent encoder and decoder of the file layout -----------------

def uvar(n):
    if n < 251:
        return bytes([n])
    if n < 1 << 16:
        return b"\xfb" + struct.pack("<H", n)
    if n < 1 << 32:
        return b"\xfc" + struct.pack("<I", n)
    return b"\xfd" + struct.pack("<Q", n)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return uvar(len(b)) + b


def f64s(xs):
    return uvar(len(xs)) + b"".join(struct.pack("<d", x) for x in xs)


def archive(records=(), roots=(), version="0.10.0"):
    """Header and body; records are (id, type name, payload), roots (name, entry bytes)."""
    out = HEADER + text(version) + uvar(len(records))
    for rid, name, payload in records:
        out += uvar(rid) + text(name) + text(payload)
    out += uvar(len(roots))
    for name, entry in roots:
        out += text(name) + entry
    return out


def obj(rid):
    return b"\x00" + uvar(rid)


def inline(tag, payload):
    return b"\x01" + text(tag) + text(payload)


class Cursor:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        b = self.data[self.pos:self.pos + n]
        assert len(b) == n
        self.pos += n
        return b

    def u(self):
        first = self.take(1)[0]
        width = {0xFB: 2, 0xFC: 4, 0xFD: 8}.get(first)
        return first if width is None else int.from_bytes(self.take(width), "little")

    def blob(self):
        return self.take(self.u())


def skip_value(c):
    kind = c.u()
    one = {0: lambda: c.take(1), 1: c.u, 2: lambda: c.take(8), 3: c.blob}
    if kind in one:
        one[kind]()
    else:
        for _ in range(c.u()):
            one[kind - 4]()


def parse(data):
    """(records as {id: (type, payload)} in file order, roots as {name: raw entry bytes})."""
    assert data[:12] == HEADER
    c = Cursor(data[12:])
    assert c.blob() == b"0.10.0"
    records = {}
    for _ in range(c.u()):
        rid = c.u()
        records[rid] = (c.blob().decode(), c.blob())
    roots = {}
    for _ in range(c.u()):
        name = c.blob().decode()
        start = c.pos
        kind = c.u()
        if kind == 0:
            c.u()
        elif kind == 1:
            c.blob(), c.blob()
        else:
            skip_value(c)
        roots[name] = c.data[start:c.pos]
    assert c.pos == len(c.data)
    return records, roots


# ---- objects -----------------------------------------------------------------

def coords2(points=((0.0, 0.0), (1.0, 0.0), (0.0, 1.0), (1.0, 1.0))):
    c = Coords(2)
    return c, [c.add_node(list(p)) for p in points]


def tri_mesh():
    c, n = coords2()
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    m[0].add_cell([n[2], n[1], n[3]])
    return m, n


def written(tmp_path, objects, name="a.ror"):
    p = tmp_path / name
    save(str(p), objects)
    return p.read_bytes()


def roundtrip(tmp_path, objects):
    p = tmp_path / "rt.ror"
    save(str(p), objects)
    return load(str(p))


# ---- exact bytes ---------------------------------------------------------------

COORDS_PAYLOAD = (b"\x02\x00" + b"\x01" + f64s([0.0, 0.0, 1.0, 0.0]) + b"\x01" + text("default") + b"\x00" +
                  b"\x02\x01\x01" + b"\x00")


def test_empty_dictionary_is_the_21_byte_file(tmp_path):
    data = written(tmp_path, {})
    assert data == HEADER + b"\x060.10.0\x00\x00"
    assert len(data) == 21
    assert load(str(tmp_path / "a.ror")) == {}


def test_one_coords_is_one_record_and_an_object_root(tmp_path):
    c, _ = coords2([(0.0, 0.0), (1.0, 0.0)])
    data = written(tmp_path, {"c": c})
    assert data == archive([(0, "Coords", COORDS_PAYLOAD)], [("c", obj(0))])


def test_mesh_under_two_names_shares_one_coords_record(tmp_path):
    c, n = coords2([(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)])
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    data = written(tmp_path, {"b": m, "a": m})
    coords = (b"\x02\x00" + b"\x01" + f64s([0.0, 0.0, 1.0, 0.0, 0.0, 1.0]) + b"\x01" + text("default") + b"\x00" +
              b"\x03\x01\x01\x01" + b"\x00")
    submesh = b"\x02" + b"\x01" + b"\x03\x00\x01\x02" + bytes([180, 200, 230]) + b"\x00"
    # First sight gives the sub-mesh id 0 and its registry id 1; the registry's
    # record is finished first.
    assert data == archive([(1, "Coords", coords), (0, "SubMesh", submesh)],
                           [("a", inline("Mesh", b"\x01\x00")), ("b", inline("Mesh", b"\x01\x00"))])


def test_two_zones_on_one_registry_are_numbered_depth_first(tmp_path):
    c, n = coords2()
    m = Mesh(c, "SEG2")
    m[0].add_cell([n[0], n[1]])
    m2 = Mesh(c, "SEG2")
    m2[0].add_cell([n[1], n[2]])
    records, roots = parse(written(tmp_path, {"m": m | m2}))
    assert [(rid, t) for rid, (t, _) in records.items()] == [(1, "Coords"), (0, "SubMesh"), (2, "SubMesh")]
    assert roots["m"] == inline("Mesh", b"\x02\x00\x02")


def test_submesh_record_fields(tmp_path):
    c, n = coords2([(float(i), 0.0) for i in range(301)])
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    m[0].face_color = (10, 20, 30)
    m2 = Mesh(c, "SEG2")
    m2[0].add_cell([n[300], n[0]])
    records, _ = parse(written(tmp_path, {"a": m[0], "b": m2[0]}))
    # The sub-mesh is object 0 and its registry object 1.
    assert records[0] == ("SubMesh", bytes.fromhex("02 01 03 00 01 02 0A 14 1E 00"))
    assert records[2] == ("SubMesh", bytes.fromhex("01 01 02 FB 2C 01 00 B4 C8 E6 00"))


@pytest.mark.parametrize("value, entry", [
    (-3, "02 01 05"),
    (1.0, "02 02 00 00 00 00 00 00 F0 3F"),
    ("ab", "02 03 02 61 62"),
    (True, "02 00 01"),
    ([True, False], "02 04 02 01 00"),
    ([1, -1], "02 05 02 02 01"),
    ([], "02 07 00"),
    (["a"], "02 07 01 01 61"),
])
def test_plain_values_are_value_entries(tmp_path, value, entry):
    _, roots = parse(written(tmp_path, {"v": value}))
    assert roots["v"] == bytes.fromhex(entry)


def test_roots_are_written_in_byte_order_and_saving_twice_gives_the_same_bytes(tmp_path):
    m, _ = tri_mesh()
    objects = {"é": 1, "a": m, "B": NodeField(m, ["u"]), "b": 2.5}
    first = written(tmp_path, objects, "1.ror")
    _, roots = parse(first)
    assert list(roots) == ["B", "a", "b", "é"]
    assert first == written(tmp_path, dict(reversed(list(objects.items()))), "2.ror")
    assert list(load(str(tmp_path / "1.ror"))) == ["B", "a", "b", "é"]


# ---- round trips -----------------------------------------------------------------

def test_plain_values_come_back_with_their_types(tmp_path):
    class Color(enum.IntEnum):
        RED = 7

    class Name(str):
        pass

    values = {
        "flag": False, "n": -(2 ** 63), "big": 2 ** 63 - 1, "x": -0.0, "inf": float("inf"), "s": "héllo ∞",
        "enum": Color.RED, "sub": Name("x"), "bools": [True, False], "ints": [1, Color.RED, -5],
        "floats": [0.5, float("nan")], "texts": ["", "a b"], "empty": [],
        "unit key [m/s²] é": 1,
    }
    back = roundtrip(tmp_path, values)
    assert list(back) == sorted(values, key=lambda k: k.encode())
    for k, v in values.items():
        got = back[k]
        if k == "floats":
            assert got[0] == 0.5 and got[1] != got[1]
        else:
            assert got == v
        assert type(got) is {bool: bool, int: int, float: float, str: str, list: list}[
            next(t for t in (bool, int, float, str, list) if isinstance(v, t))]
    assert str(back["x"]) == "-0.0"
    assert all(type(i) is int for i in back["ints"])


def test_coords_round_trip_keeps_configurations_frame_permutation_and_dead_slots(tmp_path):
    c = Coords(3)
    nodes = [c.add_node([float(i), 2.0 * i, -1.0]) for i in range(4)]
    c.add_config("deformed")
    c.select(1)
    nodes[1].set_position([9.0, 9.0, 9.0])
    c.set_permutation([3, 2, 1, 0])
    del nodes[2]
    assert c.gc() == 1
    back = roundtrip(tmp_path, {"c": c})["c"]
    assert (back.dim, back.capacity(), back.node_count()) == (3, 4, 3)
    assert back.names() == ["default", "deformed"] and back.active == 1
    assert back.permutation() == [3, 2, 1, 0]
    assert [back.is_alive(i) for i in range(4)] == [True, True, False, True]
    assert back.acquire(1).position() == [9.0, 9.0, 9.0]
    back.select(0)
    assert back.acquire(1).position() == [1.0, 2.0, -1.0]

    axi = Coords.axisymmetric()
    axi.add_node([1.0, 2.0])
    assert roundtrip(tmp_path, {"a": axi})["a"].is_axisymmetric


def test_mesh_round_trip_keeps_cells_colour_and_seal(tmp_path):
    m, _ = tri_mesh()
    m[0].face_color = (1, 2, 3)
    FiniteElementSpace(m)  # seals the sub-mesh
    free, n = coords2()
    f = Mesh(free, "SEG2")
    f[0].add_cell([n[0], n[3]])
    back = roundtrip(tmp_path, {"m": m, "f": f})
    assert back["m"][0].face_color == (1, 2, 3) and back["m"][0].is_sealed
    assert not back["f"][0].is_sealed
    cells = lambda mesh: [[node.id for node in mesh.cell(0, i).nodes()] for i in range(2)]
    assert cells(back["m"]) == cells(m) == [[0, 1, 2], [2, 1, 3]]
    assert repr(back["m"][0]).split("coords")[0] == repr(m[0]).split("coords")[0]
    assert back["m"].cell_counts() == [2]


@pytest.mark.parametrize("etype, choice, points", [
    ("TRI3", ("LAGRANGE1", "GAUSS"), None),
    ("TRI3", ("MODEL_EMBEDDED", "REDUCED"), None),
    ("SEG2", ("HERMITE3", "GAUSS"), [(0.0, 0.0), (2.0, 0.5)]),
    ("QUA8", ("LAGRANGE2", "GAUSS"), [(0, 0), (2, 0), (2, 2), (0, 2), (1, 0), (2, 1), (1, 2), (0, 1)]),
])
def test_fespace_round_trip_keeps_its_tables(tmp_path, etype, choice, points):
    c, n = coords2([tuple(map(float, p)) for p in points] if points else
                   ((0.0, 0.0), (1.0, 0.0), (0.0, 1.0)))
    m = Mesh(c, etype)
    m[0].add_cell(n)
    fes = FiniteElementSpace.with_choices(m, [choice])
    back = roundtrip(tmp_path, {"fes": fes})["fes"]
    s, t = fes[0], back[0]
    assert (t.interpolation, t.quadrature, t.space_dim, t.gauss_count()) == \
           (s.interpolation, s.quadrature, s.space_dim, s.gauss_count())
    for g in range(s.gauss_count()):
        assert (t.gauss_xi(g), t.gauss_weight(g), t.n_at_g(g), t.dn_at_g(g), t.jacobian(0, g)) == \
               (s.gauss_xi(g), s.gauss_weight(g), s.n_at_g(g), s.dn_at_g(g), s.jacobian(0, g))
    assert repr(t).split("submesh")[0] == repr(s).split("submesh")[0]


def test_fields_round_trip_and_share_their_supports(tmp_path):
    m, n = tri_mesh()
    fes = FiniteElementSpace(m)
    u = NodeField(m, ["u", "v"])
    u[0].set_value(n[3], "v", 4.5)
    t = NodeField(m, ["T"])
    e = ElementField(fes, ["E", "nu"])
    e[0].set_value(1, 0, "nu", 0.3)
    back = roundtrip(tmp_path, {"u": u, "t": t, "e": e, "zone": e[0], "fes": fes})
    assert back["u"][0].get(3, 1) == 4.5 and back["u"][0].get(0, 0) == 0.0
    assert back["e"][0].value(1, 0, "nu") == 0.3
    assert back["u"].components() == ["u", "v"] and back["e"].components() == ["E", "nu"]
    # One support for both node fields, one sub-space for the zone, the
    # field and the space: shared objects show the same identity.
    ident = lambda obj: repr(obj).split("support: ")[1].split(",")[0]
    assert ident(back["u"][0]) == ident(back["t"][0])
    assert ident(back["zone"]) == ident(back["e"][0])
    assert repr(back["fes"]).split("items: {")[1].split(":")[0] == ident(back["zone"])


def test_matrix_round_trip_keeps_entries_and_factor_and_needs_finalize(tmp_path):
    c, n = coords2()
    pts = Mesh(c, "POI1")
    for node in n[:2]:
        pts[0].add_cell([node])
    k = Matrix.block(pts, pts, ["f_x"], ["u_x"], symmetry="full")
    for i, j, v in [(0, 0, 2.0), (1, 1, 3.0), (0, 0, 1.0), (0, 1, -1.0), (1, 0, -1.0)]:
        k[0].add_entry(n[i], "f_x", n[j], "u_x", v)
    neg = -k
    back = roundtrip(tmp_path, {"k": k, "neg": neg, "block": k[0]})
    assert back["neg"][0].factor == -1.0
    assert back["neg"][0].entries() == neg[0].entries()
    assert back["k"][0].entries() == k[0].entries() and back["k"].symmetric
    with pytest.raises(RuntimeError, match="finalize"):
        back["k"].dense()
    back["k"].finalize()
    k.finalize()
    assert back["k"].dense() == k.dense()
    assert repr(back["block"]).split(",")[0] == repr(back["k"][0]).split(",")[0]


def test_node_uses_are_recounted_from_the_loaded_cells(tmp_path):
    c, n = coords2([(0.0, 0.0), (1.0, 0.0), (2.0, 0.0)])
    m = Mesh(c, "SEG2")
    m[0].add_cell([n[0], n[1]])
    m[0].add_cell([n[1], n[2]])
    assert c.refcount(1) == 3  # two cells and the Node held here
    loaded = roundtrip(tmp_path, {"m": m})["m"]
    assert [loaded.coords().refcount(i) for i in range(3)] == [1, 2, 1]

    alone = roundtrip(tmp_path, {"c": c})["c"]
    assert [alone.refcount(i) for i in range(3)] == [0, 0, 0]
    assert alone.gc() == 3


def test_loaded_objects_are_new(tmp_path):
    m, n = tri_mesh()
    p = str(tmp_path / "m.ror")
    save(p, {"m": m})
    a, b = load(p)["m"], load(p)["m"]
    a[0].add_cell([a.node(0, 0, 0), a.node(0, 0, 1), a.node(0, 0, 2)])
    assert (a.cell_count(), b.cell_count(), m.cell_count()) == (3, 2, 2)


# ---- what save refuses ------------------------------------------------------------

def test_save_refuses_what_it_cannot_archive(tmp_path):
    c, n = coords2()
    p = tmp_path / "keep.ror"
    save(str(p), {"x": 1})
    before = p.read_bytes()
    cases = [
        ({1: 1}, "archive keys must be strings"),
        ({"t": (1, 2)}, '"t": tuple cannot be archived. Save a rororide object, a bool, an int, a float, a str, '
                        'or a homogeneous list of those.'),
        ({"n": None}, '"n": NoneType cannot be archived.'),
        ({"d": {}}, '"d": dict cannot be archived.'),
        ({"node": n[0]}, '"node": Node cannot be archived.'),
        ({"i": 2 ** 63}, '"i": integer too large for the archive, which stores 64 bits (|value| < 2^63). '
                         'Save it as a str if you need it exact.'),
        ({"l": [1, -(2 ** 64)]}, '"l": integer too large for the archive'),
        ({"l": [[1]]}, '"l": a list may hold bool, int, float or str — not list. Nested lists and dicts are not '
                       'archived.'),
        ({"l": [1, 2.0]}, '"l": a list must be homogeneous; item 0 is int and item 1 is float'),
        ({"l": [True, 1]}, '"l": a list must be homogeneous; item 0 is bool and item 1 is int'),
        ({"l": ["a", "b", None]}, '"l": a list must be homogeneous; item 0 is str and item 2 is NoneType'),
    ]
    for objects, message in cases:
        with pytest.raises(TypeError) as e:
            save(str(p), {"ok": 1, **objects})
        assert str(e.value).startswith(message), (objects, str(e.value))
    with pytest.raises(UnicodeEncodeError):
        save(str(p), {"s": "\ud800"})
    assert p.read_bytes() == before


def test_save_and_load_argument_types(tmp_path):
    with pytest.raises(TypeError, match="path"):
        save(3, {})
    with pytest.raises(TypeError, match="objects"):
        save(str(tmp_path / "x.ror"), [("a", 1)])
    with pytest.raises(TypeError):
        save(str(tmp_path / "x.ror"))
    with pytest.raises(TypeError, match="path"):
        load(None)
    assert not (tmp_path / "x.ror").exists()
    # Path objects and bytes name files as str does.
    save(tmp_path / "x.ror", {"a": 1})
    assert load(tmp_path / "x.ror") == {"a": 1} and load(bytes(tmp_path / "x.ror")) == {"a": 1}


def test_write_failures_are_io_errors_and_leave_no_temporary_file(tmp_path):
    missing = tmp_path / "no" / "such" / "dir.ror"
    with pytest.raises(FileNotFoundError) as e:
        save(str(missing), {})
    assert e.value.filename == str(missing)
    d = tmp_path / "a_directory"
    d.mkdir()
    (d / "child").write_text("x")
    with pytest.raises(IsADirectoryError) as e:
        save(str(d), {})
    assert e.value.filename == str(d)
    assert sorted(os.listdir(tmp_path)) == ["a_directory"]


def test_a_save_that_fails_midway_keeps_the_existing_archive(tmp_path):
    # The file-size limit makes the write itself fail after some bytes (and
    # would make spilled memory blocks fail too: no spill directory here).
    p = tmp_path / "kept.ror"
    save(str(p), {"x": 1})
    before = p.read_bytes()
    script = textwrap.dedent(f"""
        import resource, signal
        from _rororide import save
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        try:
            save({str(p)!r}, {{"big": [0.5] * 10000}})
        except OSError as e:
            print(type(e).__name__, e)
    """)
    env = {k: v for k, v in os.environ.items() if not k.startswith("RORORIDE_SPILL")}
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(f"OSError [Errno 27] File too large: '{p}'")
    assert p.read_bytes() == before
    assert os.listdir(tmp_path) == ["kept.ror"]


def test_a_link_to_a_file_not_yet_there_creates_that_file(tmp_path):
    (tmp_path / "runs").mkdir()
    link = tmp_path / "latest.ror"
    link.symlink_to("runs/42.ror")
    save(str(link), {"x": 1})
    assert link.is_symlink() and load(str(tmp_path / "runs" / "42.ror")) == {"x": 1}
    assert sorted(os.listdir(tmp_path)) == ["latest.ror", "runs"] and os.listdir(tmp_path / "runs") == ["42.ror"]
    loop = tmp_path / "loop.ror"
    loop.symlink_to("loop.ror")
    with pytest.raises(OSError) as e:
        save(str(loop), {})
    assert e.value.errno == errno.ELOOP and e.value.filename == str(loop)
    assert loop.is_symlink()


def test_a_pipe_is_written_through_and_stays_a_pipe(tmp_path):
    # Nothing to keep in a pipe or a device: renaming a file over it would
    # replace the special file itself.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        save(str(fifo), {"x": 1})
        data = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and os.listdir(tmp_path) == ["pipe"]
    assert data == archive(roots=[("x", b"\x02\x01\x02")])


def test_a_path_holding_a_nul_character_names_no_file(tmp_path):
    p = tmp_path / "a.ror"
    save(str(p), {"x": 1})
    before = p.read_bytes()
    for call in [lambda q: save(q, {"y": 2}), load]:
        with pytest.raises(ValueError, match="embedded null byte"):
            call(str(p) + "\0.bak")
    assert p.read_bytes() == before and os.listdir(tmp_path) == ["a.ror"]


def test_save_follows_a_symbolic_link_and_keeps_the_file_mode(tmp_path):
    target = tmp_path / "real.ror"
    save(str(target), {})
    os.chmod(target, 0o640)
    link = tmp_path / "link.ror"
    link.symlink_to(target)
    save(str(link), {"x": 1})
    assert link.is_symlink() and load(str(target)) == {"x": 1}
    assert os.stat(target).st_mode & 0o777 == 0o640


# ---- what load refuses --------------------------------------------------------------

def load_bytes(tmp_path, data):
    p = tmp_path / "in.ror"
    p.write_bytes(data)
    return load(str(p))


def load_error(tmp_path, data):
    with pytest.raises(RuntimeError) as e:
        load_bytes(tmp_path, data)
    return str(e.value)


def damaged(tmp_path, rest):
    return f"{tmp_path / 'in.ror'}: damaged or truncated archive: {rest}"


def test_header_faults(tmp_path):
    p = tmp_path / "in.ror"
    for data in [b"", b"RORORIDE\x01\x00\x00", b"RORORIDX\x01\x00\x00\x00\x00\x00\x00"]:
        assert load_error(tmp_path, data) == f"{p} is not a rororide archive (bad signature)"
    assert load_error(tmp_path, b"RORORIDE\x02\x00\x00\x00") == \
        f"{p} is in archive format 2, this build reads format 1. Before version 1.0.0 no conversion is offered."
    assert load_error(tmp_path, HEADER) == damaged(tmp_path, "the writer's version: cut short: 1 more byte expected")
    with pytest.raises(FileNotFoundError) as e:
        load(str(tmp_path / "missing.ror"))
    assert e.value.filename == str(tmp_path / "missing.ror")


def test_body_decoding_faults(tmp_path):
    # Each refusal names the file, says the archive is damaged or truncated,
    # where (the root or record), and what is wrong in plain words.
    cases = [
        (archive(roots=[("a", b"\x03")]), 'root "a": invalid value: integer `3`, expected variant index 0 <= i < 3'),
        (archive(roots=[("a", b"\x02\x08")]), 'root "a": invalid value: integer `8`, expected variant index 0 <= i < 8'),
        (archive(roots=[("a", b"\x02\x00\x02")]), 'root "a": invalid boolean byte 2'),
        (archive(roots=[("a", b"\x02\x03\x02\xff\xfe")]), 'root "a": invalid UTF-8'),
        (archive(roots=[("a", b"\x02\x01\xfe")]), 'root "a": invalid integer marker 0xFE'),
        (archive(roots=[("a", b"\x00\xfd" + bytes(8))]), 'root "a": invalid integer marker'),
        (archive(roots=[("a", b"\x02\x02\x00\x00")]), 'root "a": cut short: 6 more bytes expected'),
        (archive(roots=[("a", b"\x02\x01\xfc\x01")]), 'root "a": cut short: 3 more bytes expected'),
        (archive(roots=[("a", b"\x02\x06\x03" + bytes(20))]), 'root "a": cut short: 4 more bytes expected'),
        (HEADER + b"\x060.10.0" + b"\xfd" + b"\xff" * 8,
         "record 1 of 18446744073709551615: cut short: 1 more byte expected"),
        (HEADER + b"\x060.10.0\x00\x01\x01a\x02\x06\xfd" + b"\xff" * 8, 'root "a": cut short: 8 more bytes expected'),
    ]
    for data, message in cases:
        assert load_error(tmp_path, data).startswith(damaged(tmp_path, message)), data


def test_body_is_read_leniently(tmp_path):
    data = archive(roots=[("b", b"\x02\x01\x02"), ("a", b"\x02\x01\x04"), ("b", b"\x02\x01\x06"),
                          ("big", b"\x02\x01\xfd" + struct.pack("<Q", 2 ** 63))], version="9.9")
    # A repeated name keeps the later entry; names need not be in order; any
    # version text is read alike; 0xFD + 8 bytes is a valid 64-bit value
    # (zigzag 2^63 is 2^62).
    assert load_bytes(tmp_path, data) == {"a": 2, "b": 3, "big": 2 ** 62}


def saved_bytes(tmp_path):
    """What save writes for one triangle mesh."""
    c = Coords(2)
    a, b, d = c.add_node([0, 0]), c.add_node([1, 0]), c.add_node([0, 1])
    m = Mesh(c, "TRI3")
    m[0].add_cell([a, b, d])
    p = tmp_path / "saved.ror"
    save(str(p), {"m": m})
    return p.read_bytes()


def flipped_type(data, name, at):
    """`data` with the case bit of letter `at` of the type name `name` flipped."""
    i = data.index(text(name)) + 1 + at
    return data[:i] + bytes([data[i] ^ 0x20]) + data[i + 1:]


def test_a_body_that_save_does_not_write_is_refused_as_damaged(tmp_path):
    # Each of these decodes field by field, yet no save writes it: a zero-
    # filled body (an empty version, no record, no root, then zeros), bytes
    # after the last root, a type name with one bit flipped in a file of
    # this build's version. They are damage, never data.
    good = saved_bytes(tmp_path)
    cases = [
        (HEADER + bytes(1000), 'the writer\'s version "" is not a version'),
        (HEADER + bytes(3), 'the writer\'s version "" is not a version'),
        (HEADER + b"\x01" * 64, 'the writer\'s version "\\x01" is not a version'),
        (good + b"garbage", "7 bytes follow the last root"),
        (good + good, f"{len(good)} bytes follow the last root"),
        (good + b"\0", "1 byte follows the last root"),
        (archive(roots=[("a", b"\x02\x01\x02")]) + b"x", "1 byte follows the last root"),
        (flipped_type(good, "SubMesh", 5), 'record 2 of 2: the type name "SubMeSh" is none of the format\'s, and the '
                                        "writer's version 0.10.0 is not newer than this build's"),
        (flipped_type(good, "Coords", 3), 'record 1 of 2: the type name "CooRds" is none of the format\'s'),
        (archive([(0, "Node", b"")], version="0.9.1"), 'record 1 of 1: the type name "Node" is none of the format\'s'),
        (archive(roots=[("a", inline("Mesh2", b"\x00"))]), 'root "a" (Mesh2): the type name "Mesh2" is none of'),
    ]
    for data, message in cases:
        assert load_error(tmp_path, data).startswith(damaged(tmp_path, message)), (data, message)


def test_unknown_types_of_a_newer_build_are_told_apart_from_damage(tmp_path):
    # The writer's version is what tells them apart: a type this build does
    # not know in a file of a newer build is that build's, not damage.
    p = tmp_path / "in.ror"
    newer = "that knows a type this one does not (version {}, this build is 0.10.0)"
    for version in ("0.11.0", "1.0", "0.10.1rc1", "10.0.0"):
        for data in (archive([(0, "Node", b"")], version=version),
                     archive(roots=[("a", inline("Mesh2", b"\x00"))], version=version)):
            said = load_error(tmp_path, data)
            name = "Node" if b"Node" in data else "Mesh2"
            assert said == f'{p}: unknown object type "{name}" — the file was written by a build ' + \
                newer.format(version), said
    # An empty save still loads as an empty dict, with or without roots of
    # plain values.
    save(str(p), {})
    assert p.stat().st_size == 21 and load(str(p)) == {}
    save(str(p), {"x": 1.5})
    assert load(str(p)) == {"x": 1.5}


def test_resolution_faults(tmp_path):
    c, _ = coords2([(0.0, 0.0), (1.0, 0.0)])
    p = tmp_path / "in.ror"
    sub_payload = b"\x01\x00\x00" + bytes([1, 2, 3]) + b"\x00"
    space_on_coords = b"\x00" + b"\x00\x00" + b"\x02" + b"\x00" + bytes(7)
    cases = [
        (archive([(0, "Node", b"")], version="0.11.0"),
         f'{p}: unknown object type "Node" — the file was written by a build that knows a type this one does not'),
        (archive([(0, "coords", b"")], version="0.11.0"), f'{p}: unknown object type "coords"'),
        (archive([(0, "coords", b"")]), damaged(tmp_path, 'record 1 of 1: the type name "coords" is none of')),
        (archive([(0, "SubModel", b"\x11")]),
         damaged(tmp_path, "record #0 (SubModel): invalid value: integer `17`, expected variant index 0 <= i < 17")),
        (archive([(0, "Coords", COORDS_PAYLOAD)], [("m", inline("Model", b"\x01\x00"))]),
         damaged(tmp_path, 'root "m" (Model): object #0 is not a SubModel')),
        (archive(roots=[("a", inline("Mesh2", b"\x00"))], version="0.11.0"), f'{p}: unknown object type "Mesh2"'),
        (archive(roots=[("a", obj(5))]), damaged(tmp_path, 'root "a": it points at object #5, which no record defines')),
        (archive([(1, "SubMesh", sub_payload), (0, "Coords", COORDS_PAYLOAD)]),
         damaged(tmp_path, "record #1 (SubMesh): object #0 is referenced before it is defined")),
        (archive([(0, "Coords", COORDS_PAYLOAD), (1, "SubFiniteElementSpace", space_on_coords)]),
         damaged(tmp_path, "record #1 (SubFiniteElementSpace): object #0 is not a SubMesh")),
        (archive([(0, "Coords", COORDS_PAYLOAD)], [("m", inline("Mesh", b"\x01\x00"))]),
         damaged(tmp_path, 'root "m" (Mesh): object #0 is not a SubMesh')),
    ]
    for data, message in cases:
        assert load_error(tmp_path, data).startswith(message), data


def test_ids_and_records_are_resolved_in_file_order(tmp_path):
    one = COORDS_PAYLOAD
    two = b"\x02\x00" + b"\x01" + f64s([5.0, 5.0]) + b"\x01" + text("default") + b"\x00" + b"\x01\x01" + b"\x00"
    seg = b"\x00" + b"\x00" + b"\x01\x01" + bytes(3) + b"\x00"  # POI1 cell on node 1 of object 0
    data = archive([(0, "Coords", one), (1, "SubMesh", seg), (0, "Coords", two)],
                   [("early", inline("Mesh", b"\x01\x01")), ("late", obj(0)), ("unreached", b"\x02\x00\x01")])
    back = load_bytes(tmp_path, data)
    assert back["early"].coords().capacity() == 2 and back["late"].capacity() == 1
    assert back["early"].coords().refcount(1) == 1
    # A record no root reaches is released at the end of the load.
    data = archive([(0, "Coords", one), (1, "SubMesh", seg)], [("c", obj(0))])
    assert load_bytes(tmp_path, data)["c"].refcount(1) == 0


def test_record_payloads_are_lenient_at_their_end_and_strict_inside(tmp_path):
    sub = b"\x00\x00\x01\x01" + bytes(3) + b"\x00"
    ok = load_bytes(tmp_path, archive([(0, "Coords", COORDS_PAYLOAD), (1, "SubMesh", sub + b"extra")],
                                      [("s", obj(1))]))
    assert ok["s"].cell_count() == 1
    cut = load_error(tmp_path, archive([(0, "Coords", COORDS_PAYLOAD), (1, "SubMesh", sub[:-2])]))
    assert cut == damaged(tmp_path, "record #1 (SubMesh): cut short: 1 more byte expected "
                                    "(reading struct SubMesh with 5 elements)")
    bad_type = load_error(tmp_path, archive([(0, "Coords", COORDS_PAYLOAD), (1, "SubMesh", b"\x10" + sub[1:])]))
    assert bad_type == damaged(tmp_path, "record #1 (SubMesh): invalid value: integer `16`, expected variant index "
                                         "0 <= i < 16")
    frame = load_error(tmp_path, archive([(0, "Coords", b"\x02\x02" + COORDS_PAYLOAD[2:])]))
    assert frame == damaged(tmp_path, "record #0 (Coords): invalid value: integer `2`, expected variant index 0 <= i < 2")


# ---- validation of what a record says ------------------------------------------------

def coords_payload(dim=2, configs=((0.0, 0.0, 1.0, 0.0),), names=("default",), active=0, alive=(1, 1),
                   permutation=None):
    out = bytes([dim, 0]) + uvar(len(configs)) + b"".join(f64s(c) for c in configs)
    out += uvar(len(names)) + b"".join(text(n) for n in names) + uvar(active) + uvar(len(alive)) + bytes(alive)
    out += b"\x00" if permutation is None else b"\x01" + uvar(len(permutation)) + b"".join(map(uvar, permutation))
    return out


def space_payload(sub=1, interp=0, quad=1, dim=2, axi=0, tables=None):
    tables = tables if tables is not None else [[1 / 3, 1 / 3], [0.5], [1 / 3] * 3, [-1.0, -1.0, 1.0, 0.0, 0.0, 1.0],
                                                [], [], []]
    return uvar(sub) + uvar(interp) + uvar(quad) + uvar(dim) + bytes([axi]) + b"".join(f64s(t) for t in tables)


TRI = b"\x02\x00" + b"\x03\x00\x01\x02" + bytes(3) + b"\x00"
TRI_COORDS = coords_payload(configs=((0.0, 0.0, 1.0, 0.0, 0.0, 1.0),), alive=(1, 1, 1))


@pytest.mark.parametrize("records, message", [
    ([(0, "Coords", coords_payload(configs=((0.0, 0.0, 1.0),)))], "Coords: configuration 0 holds 3 values"),
    ([(0, "Coords", coords_payload(active=1))], "Coords: active configuration 1"),
    ([(0, "Coords", coords_payload(names=()))], "Coords: 0 configuration name(s) for 1"),
    ([(0, "Coords", coords_payload(configs=(), names=()))], "Coords: no configuration"),
    ([(0, "Coords", coords_payload(dim=0, configs=((),)))], "Coords: dim must be"),
    ([(0, "Coords", coords_payload(permutation=[1, 1]))], "Coords: set_permutation: duplicate value 1"),
    ([(0, "Coords", coords_payload(permutation=[0, 7]))], "Coords: set_permutation: value 7"),
    ([(0, "Coords", coords_payload()), (1, "SubMesh", b"\x02\x00\x02\x00\x01" + bytes(4))],
     "SubMesh: 2 node id(s) is not a multiple of 3"),
    ([(0, "Coords", coords_payload()), (1, "SubMesh", b"\x02\x00\x03\x00\x01\x09" + bytes(4))],
     "SubMesh: node 9 is beyond the registry's 2 slot(s)"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload(interp=1))],
     "SubFiniteElementSpace: interpolation LAGRANGE2 not compatible with element type TRI3"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload(dim=3))],
     "SubFiniteElementSpace: space dim 3 differs from the registry's dimension 2"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload(axi=1))],
     "SubFiniteElementSpace: axisymmetric flag true differs"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI),
      (2, "SubFiniteElementSpace", space_payload(tables=[[0.3, 0.3], [0.5], [0.3] * 3, [0.0] * 5, [], [], []]))],
     "SubFiniteElementSpace: table dn_at_g holds 5 value(s), expected 6"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI),
      (2, "SubFiniteElementSpace", space_payload(quad=0))],
     "SubFiniteElementSpace: table gauss_xi holds 2 value(s), expected 6"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubNodeField", b"\x01\x01\x01u" + f64s([0.0]))],
     "SubNodeField requires a POI1 SubMesh, got TRI3"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", b"\x00\x00\x02\x00\x01" + bytes(4)),
      (2, "SubNodeField", b"\x01\x01\x01u" + f64s([0.0]))],
     "SubNodeField: 1 value(s) for 2 node(s) × 1 component(s)"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", b"\x00\x00\x00" + bytes(4)),
      (2, "SubNodeField", b"\x01\x02\x01u\x01u" + f64s([]))], "duplicate component name: u"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload()),
      (3, "SubElementField", b"\x02\x01\x01E\x01\x02" + f64s([0.0, 0.0]))],
     "SubElementField: 1 cell(s) × 2 gauss do not match the support's 1 cell(s) × 1 gauss"),
    ([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload()),
      (3, "SubElementField", b"\x02\x01\x01E\x01\x01" + f64s([0.0, 0.0]))],
     "SubElementField: 2 value(s) for 1 cell(s) × 1 gauss × 1 component(s)"),
])
def test_damaged_records_are_refused_when_read(tmp_path, records, message):
    assert message in load_error(tmp_path, archive(records))


def test_a_refused_subspace_leaves_its_submesh_unsealed_and_a_loaded_one_seals_it(tmp_path):
    good = archive([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload())],
                   [("s", obj(1)), ("fes", inline("FiniteElementSpace", b"\x01\x02"))])
    back = load_bytes(tmp_path, good)
    assert back["s"].is_sealed and back["fes"][0].gauss_count() == 1
    assert back["fes"][0].det_jacobian(0, 0) == 1.0


def test_container_invariants_are_checked(tmp_path):
    two = archive([(0, "Coords", TRI_COORDS), (1, "Coords", TRI_COORDS), (2, "SubMesh", TRI),
                   (3, "SubMesh", b"\x02\x01" + TRI[2:])], [("m", inline("Mesh", b"\x02\x02\x03"))])
    assert load_error(tmp_path, two) == damaged(tmp_path, 'root "m" (Mesh): Mesh: mismatched Coords')
    # A zone listed twice is what add_sub can build; it loads as listed.
    zones = archive([(0, "Coords", TRI_COORDS), (1, "SubMesh", TRI), (2, "SubFiniteElementSpace", space_payload()),
                     (3, "SubElementField", b"\x02\x01\x01E\x01\x01" + f64s([1.0]))],
                    [("e", inline("ElementField", b"\x02\x03\x03"))])
    assert len(load_bytes(tmp_path, zones)["e"]) == 2


def matrix_block(sub=1, nrows=1, ncols=1, rows=(0,), cols=(0,), values=(2.0,),
                 tail=b"\x00\x00\x00" + struct.pack("<d", 1.0)):
    return (uvar(sub) + uvar(sub) + b"\x01\x03f_x" + b"\x01\x03u_x" + b"\x01" + uvar(nrows) + uvar(ncols) +
            uvar(len(rows)) + b"".join(map(uvar, rows)) + uvar(len(cols)) + b"".join(map(uvar, cols)) +
            f64s(values) + tail)


POINT = b"\x00\x00\x01\x00" + bytes(3) + b"\x00"


@pytest.mark.parametrize("block, message", [
    (matrix_block(nrows=2), "from_coo: COO is 2×1 but the support/vars imply 1×1"),
    (matrix_block(rows=(1,)), "from_coo: entry 0 at (1, 0) lies outside 1×1"),
    # A recipe names a sub-model first: object 1 is the support.
    (matrix_block(tail=b"\x00\x01\x01"), "record #2 (SubMatrix): object #1 is not a SubModel"),
    (matrix_block(tail=b"\x00\x00\x01\x06"), "expected variant index 0 <= i < 6"),
    (matrix_block(tail=b"\x03"), "expected variant index 0 <= i < 3"),
])
def test_damaged_matrix_blocks_are_refused(tmp_path, block, message):
    data = archive([(0, "Coords", coords_payload()), (1, "SubMesh", POINT), (2, "SubMatrix", block)])
    assert message in load_error(tmp_path, data)


def test_matrix_block_takes_the_entries_of_its_shortest_list(tmp_path):
    data = archive([(0, "Coords", coords_payload()), (1, "SubMesh", POINT),
                    (2, "SubMatrix", matrix_block(rows=(0, 0, 0), cols=(0, 0), values=(2.0, 3.0, 4.0)))],
                   [("m", inline("Matrix", b"\x01\x02"))])
    m = load_bytes(tmp_path, data)["m"]
    assert m[0].entries() == [(0, "f_x", 0, "u_x", 2.0), (0, "f_x", 0, "u_x", 3.0)]


def test_hostile_counts_fail_without_allocating_them(tmp_path):
    huge = b"\xfd" + b"\xff" * 7 + b"\x0f"  # about 2^60
    files = [archive([(0, "Coords", b"\x02\x00" + huge)]),             # configurations
             archive([(0, "Coords", b"\x02\x00\x01" + huge)]),         # floats of one configuration
             archive([(0, "SubMesh", b"\x00\x00" + huge)]),             # node ids (before the id resolves)
             archive(roots=[("a", b"\x02\x06" + huge)]),                # a list of floats
             archive(roots=[("a", b"\x02\x07" + huge)]),                # a list of texts
             archive(roots=[("a", b"\x02\x03" + huge)]),                # one text
             HEADER + b"\x060.10.0" + huge,                              # records
             HEADER + b"\x060.10.0\x00" + huge]                         # roots
    for data in files:
        msg = load_error(tmp_path, data)
        assert msg.startswith(damaged(tmp_path, "")), msg
        assert "cut short" in msg or "referenced before" in msg, msg


# ---- damaged files never crash the interpreter ------------------------------------------

DAMAGE_SCRIPT = r"""
import contextlib, io, sys
from _rororide import load
data = open(sys.argv[1], "rb").read()
path = sys.argv[2]
mode = sys.argv[3]
def use(objects):
    # A file that loads must give objects every later operation can use.
    with contextlib.redirect_stdout(io.StringIO()):
        for v in objects.values():
            repr(v)
            if hasattr(v, "dump"):
                v.dump()
            if hasattr(v, "finalize"):
                try:
                    v.finalize()
                    v.dense()
                except RuntimeError:
                    pass
def attempt(blob):
    with open(path, "wb") as f:
        f.write(blob)
    try:
        objects = load(path)
    except RuntimeError:
        return False
    use(objects)
    return True
loaded = 0
if mode == "cut":
    for n in range(len(data)):
        assert not attempt(data[:n]), n
else:
    for i in range(len(data)):
        for bit in range(8):
            b = bytearray(data)
            b[i] ^= 1 << bit
            loaded += attempt(bytes(b))
print("done", loaded)
"""


def sample_archive(tmp_path):
    m, n = tri_mesh()
    fes = FiniteElementSpace(m)
    u = NodeField(m, ["u"])
    e = ElementField(fes, ["E"])
    pts = Mesh(m.coords(), "POI1")
    pts[0].add_cell([n[0]])
    k = Matrix.block(pts, pts, ["f"], ["u"])
    k[0].add_entry(n[0], "f", n[0], "u", 1.0)
    p = tmp_path / "sample.ror"
    save(str(p), {"m": m, "u": u, "e": e, "k": k, "x": [1.5], "s": "t"})
    return p


@pytest.mark.parametrize("mode", ["cut", "flip"])
def test_damaged_archives_raise_and_never_crash(tmp_path, mode):
    p = sample_archive(tmp_path)
    assert len(load(str(p))) == 6
    out = subprocess.run([sys.executable, "-c", DAMAGE_SCRIPT, str(p), str(tmp_path / "damaged.ror"), mode],
                         capture_output=True, text=True, env=os.environ, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith("done")
