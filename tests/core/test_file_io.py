"""Every function that reads or writes a user file goes through one reader
entry and one writer (src/core/file_io): the properties here are checked
over all of them at once.

Writers (save, export_vtk of a mesh, a field or a series, the plot saves)
accept every name the file system accepts, refuse a folder they cannot
create a file in by naming it, leave the old file in place on Ctrl-C and
sweep the temporaries a killed writer of the same target left behind.
Readers (load, read_gmsh) look at the opening bytes first and refuse a
wrong file of any size, /dev/zero included, without reading it."""
import contextlib
import ctypes
import errno
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _rororide as r

NAME_MAX = os.pathconf("/tmp", "PC_NAME_MAX")


def small_case():
    c = r.Coords(2)
    a, b, d = c.add_node([0, 0]), c.add_node([1, 0]), c.add_node([0, 1])
    m = r.Mesh(c, "TRI3")
    m[0].add_cell([a, b, d])
    t = r.NodeField(m, ["T"])
    for n in (a, b, d):
        t[0].set_value(n, "T", 1.0)
    return m, t


def grid_case(n):
    """An n × n QUA4 grid on the unit square with a node field (large
    enough that writing it takes a while)."""
    c = r.Coords(2)
    xs, ys = np.meshgrid(np.linspace(0, 1, n + 1), np.linspace(0, 1, n + 1))
    tags = np.arange(1, (n + 1) ** 2 + 1, dtype=np.int64)
    xy = np.column_stack([xs.ravel(), ys.ravel()]).ravel()
    i, j = np.meshgrid(np.arange(n), np.arange(n))
    a = (j * (n + 1) + i).ravel() + 1
    conn = np.column_stack([a, a + 1, a + n + 2, a + n + 1]).ravel().astype(np.int64)
    meshes, nf, _ = r.from_arrays(c, tags, xy, [("QUA4", conn, [], ["all"])],
                                  node_fields=[(["T"], tags, np.sin(xs.ravel()))])
    return meshes["all"], nf[0]


def is_archive(p):
    return pathlib.Path(p).read_bytes()[:8] == b"RORORIDE"


def is_vtk(p):
    return pathlib.Path(p).read_bytes().startswith(b"# vtk DataFile Version 3.0")


def is_series(p):
    return "files" in json.loads(pathlib.Path(p).read_text())


def is_png(p):
    return pathlib.Path(p).read_bytes()[:4] == b"\x89PNG"


def is_svg(p):
    return b"<svg" in pathlib.Path(p).read_bytes()[:400]


def is_gzip(p):
    return pathlib.Path(p).read_bytes()[:2] == b"\x1f\x8b"


# (id, name ending, write(mesh, field, path), check of the written file).
# A series' frames are named after the index name without .series and .vtk.
WRITERS = [
    ("save", ".rr", lambda m, t, p: r.save(p, {"m": m, "T": t}), is_archive),
    ("export_vtk", ".vtk", lambda m, t, p: r.export_vtk(m, p), is_vtk),
    ("export_vtk field binary", ".vtk", lambda m, t, p: r.export_vtk(m, p, t, True), is_vtk),
    ("export_vtk series", ".vtk.series",
     lambda m, t, p: r.export_vtk(m, p, r.Evolution([(0.0, t), (1.0, t * 2.0)])), is_series),
    ("Mesh.plot png", ".png", lambda m, t, p: m.plot(save=p), is_png),
    ("Mesh.plot svg", ".svg", lambda m, t, p: m.plot(save=p), is_svg),
    ("Mesh.plot svgz", ".svgz", lambda m, t, p: m.plot(save=p), is_gzip),
    ("NodeField.plot png", ".png", lambda m, t, p: t.plot(save=p), is_png),
]
WRITER_IDS = [w[0] for w in WRITERS]


def frames_of(name, writer_id):
    """The other files a writer makes beside `name` (the series' frames)."""
    if writer_id != "export_vtk series":
        return []
    stem = name
    for ending in (".series", ".vtk"):
        if stem.lower().endswith(ending):
            stem = stem[:-len(ending)]
    return [f"{stem}_0000.vtk", f"{stem}_0001.vtk"]


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".rr~")]


# ---- every legal name ------------------------------------------------------------------

@pytest.mark.parametrize("form", ["absolute", "relative", "Path", "bytes", "through a link"])
@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_every_name_the_file_system_takes_is_written(tmp_path, monkeypatch, writer, form):
    # A name of the file system's longest length, written new and then
    # replaced, by each path form; nothing but the target (and a series'
    # frames) is left in the folder.
    wid, ending, write, check = writer
    m, t = small_case()
    name = "L" * (NAME_MAX - len(ending)) + ending  # a series' frames have shorter names
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / name
    monkeypatch.chdir(folder)
    link = tmp_path / ("link" + ending)
    arg = {"absolute": str(target), "relative": name, "Path": target, "bytes": os.fsencode(str(target)),
           "through a link": str(link)}[form]
    if form == "through a link":
        link.symlink_to(target)
    for _ in range(2):
        write(m, t, arg)
        assert check(target)
    if form == "through a link":  # a series' frames are named after the path given, beside it
        assert sorted(os.listdir(folder)) == [name]
        assert sorted(os.listdir(tmp_path)) == sorted(["out", link.name] + frames_of(link.name, wid))
    else:
        assert sorted(os.listdir(folder)) == sorted([name] + frames_of(name, wid))


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_name_longer_than_the_folder_takes_is_refused_before_writing(tmp_path, writer):
    wid, ending, write, _ = writer
    m, t = small_case()
    target = tmp_path / ("L" * NAME_MAX + ending)
    with pytest.raises(OSError) as e:
        write(m, t, str(target))
    assert e.value.errno == errno.ENAMETOOLONG
    assert os.listdir(tmp_path) == []


# ---- a folder no file can be created in ------------------------------------------------

@contextlib.contextmanager
def folder_permissions_enforced():
    """Root passes every permission check; for the block, drop the two
    capabilities that let it (from the effective set only, so they come
    back afterwards)."""
    if os.geteuid() != 0:
        yield
        return

    class Header(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]

    class Data(ctypes.Structure):
        _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]

    libc = ctypes.CDLL(None, use_errno=True)
    header, data = Header(0x20080522, 0), (Data * 2)()
    if libc.capget(ctypes.byref(header), data) != 0:
        pytest.skip("capabilities cannot be read")
    before = data[0].effective
    data[0].effective &= ~((1 << 1) | (1 << 2))  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
    if libc.capset(ctypes.byref(header), data) != 0:
        pytest.skip("capabilities cannot be dropped")
    try:
        yield
    finally:
        data[0].effective = before
        libc.capset(ctypes.byref(header), data)


@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_a_folder_that_cannot_take_a_file_is_named(tmp_path, writer):
    # The target exists and may be written, but the folder may not: the
    # write would need a new file there, so the refusal names the folder.
    wid, ending, write, _ = writer
    m, t = small_case()
    folder = tmp_path / "locked"
    folder.mkdir()
    target = folder / ("kept" + ending)
    target.write_bytes(b"old")
    os.chmod(folder, 0o555)
    try:
        with folder_permissions_enforced():
            with pytest.raises(PermissionError) as e:
                write(m, t, str(target))
    finally:
        os.chmod(folder, 0o755)
    # (a series writes its frames first: the refusal names the first one)
    assert e.value.filename == str(folder / (frames_of(target.name, wid) + [target.name])[0])
    assert f"cannot create a file in '{folder}' (Permission denied)" in str(e.value)
    assert target.read_bytes() == b"old" and os.listdir(folder) == [target.name]


def test_a_bare_name_in_the_current_folder_names_that_folder(tmp_path, monkeypatch):
    m, _ = small_case()
    (tmp_path / "kept.vtk").write_bytes(b"old")
    monkeypatch.chdir(tmp_path)
    os.chmod(tmp_path, 0o555)
    try:
        with folder_permissions_enforced():
            with pytest.raises(PermissionError) as e:
                r.export_vtk(m, "kept.vtk")
    finally:
        os.chmod(tmp_path, 0o755)
    assert f"cannot create a file in '{tmp_path}'" in str(e.value)


# ---- temporaries of a killed writer ----------------------------------------------------

def fnv1a64(name):
    h = 0xCBF29CE484222325
    for byte in name.encode():
        h = ((h ^ byte) * 0x100000001B3) & (2 ** 64 - 1)
    return h


def start_time(pid):
    stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rindex(")") + 2:].split()[19])


KILLED_WRITER = r"""
import os, sys
sys.path[:0] = [sys.argv[2], os.path.dirname(sys.argv[2])]
from test_file_io import grid_case
import _rororide as r
m, t = grid_case(700)
print("go", flush=True)
r.export_vtk(m, sys.argv[1], t)
"""


@pytest.fixture(scope="module")
def killed_temporary(tmp_path_factory):
    """The temporary a writer killed by SIGKILL in the middle of a write
    left behind: (its name after the target's prefix, its bytes)."""
    folder = tmp_path_factory.mktemp("killed")
    env = {k: v for k, v in os.environ.items() if not k.startswith("RORORIDE_SPILL")}
    child = subprocess.Popen([sys.executable, "-c", KILLED_WRITER, str(folder / "out.vtk"),
                              os.path.dirname(__file__)], stdout=subprocess.PIPE, env=env)
    assert child.stdout.readline() == b"go\n"
    deadline = time.monotonic() + 60
    while not temporaries(folder) and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    child.kill()
    child.wait()
    left = temporaries(folder)
    if not left:
        pytest.skip("the writer finished before it could be killed")
    assert not (folder / "out.vtk").exists()
    (name,) = left
    prefix = f".rr~{fnv1a64('out.vtk'):016x}~"
    assert name.startswith(prefix)  # the target's name hash, as the temporary names are made
    return name[len(prefix):], (folder / name).read_bytes()[:4096]


@pytest.mark.plain_only
@pytest.mark.parametrize("writer", WRITERS, ids=WRITER_IDS)
def test_the_next_write_of_a_target_removes_its_abandoned_temporaries(tmp_path, writer, killed_temporary):
    wid, ending, write, check = writer
    m, t = small_case()
    dead_tail, dead_bytes = killed_temporary
    host, _pid, _start, _n = dead_tail.split("~")
    target = tmp_path / ("result" + ending)
    prefix = f".rr~{fnv1a64(target.name):016x}~"
    dead = prefix + dead_tail                                                        # this host, process gone
    live = prefix + f"{host}~{os.getpid()}~{start_time(os.getpid()):x}~ff"           # this process, still running
    reused = prefix + f"{host}~{os.getpid()}~{start_time(os.getpid()) + 1:x}~ff"     # pid now another process's
    foreign_old = prefix + "0badcafe~12345~1~0"                                      # another host, 2 h untouched
    foreign_new = prefix + "0badcafe~12346~1~0"                                      # another host, fresh
    other = f".rr~{fnv1a64('other' + ending):016x}~" + dead_tail                     # another target's
    for n in (dead, live, reused, foreign_old, foreign_new, other):
        (tmp_path / n).write_bytes(dead_bytes)
    two_hours_ago = time.time() - 7200
    os.utime(tmp_path / foreign_old, (two_hours_ago, two_hours_ago))
    write(m, t, str(target))
    assert check(target)
    assert sorted(temporaries(tmp_path)) == sorted([live, foreign_new, other])


# ---- Ctrl-C ------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def large_case():
    m, t = grid_case(700)
    return m, {"T": t}, r.Evolution([(0.0, t), (1.0, t)])


# Everything but the write itself is made before the interrupt is armed.
LONG_WRITERS = [
    ("save", ".rr", lambda m, objects, evolution, p: r.save(p, objects)),
    ("export_vtk", ".vtk", lambda m, objects, evolution, p: r.export_vtk(m, p, objects["T"])),
    ("export_vtk binary", ".vtk", lambda m, objects, evolution, p: r.export_vtk(m, p, objects["T"], True)),
    ("export_vtk series", ".vtk.series", lambda m, objects, evolution, p: r.export_vtk(m, p, evolution)),
]


@contextlib.contextmanager
def ctrl_c_within_a_millisecond():
    """Ctrl-C as the interpreter's handler gives it, 1 ms after the block
    starts (then every millisecond, ignored: only the first raises). A call
    that polls for interrupts takes it there; one that does not finishes
    and only then meets it in the interpreter (a bare KeyboardInterrupt)."""
    fired = []

    def handler(signum, frame):
        if not fired:
            fired.append(True)
            raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


@pytest.mark.plain_only
@pytest.mark.parametrize("writer", LONG_WRITERS, ids=[w[0] for w in LONG_WRITERS])
def test_ctrl_c_during_a_write_keeps_the_old_file(tmp_path, large_case, writer):
    # Each write takes tens of milliseconds or more: the interrupt comes
    # while it runs, and the write stops with it, leaving the old file and
    # no temporary or frame behind.
    _, ending, write = writer
    m, objects, evolution = large_case
    target = tmp_path / ("run" + ending)
    target.write_bytes(b"old")
    before = sorted(os.listdir(tmp_path))
    path = str(target)
    with pytest.raises(KeyboardInterrupt) as e:
        with ctrl_c_within_a_millisecond():
            write(m, objects, evolution, path)
    assert str(e.value) == "computation interrupted"
    assert target.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == before


# ---- readers: the opening bytes first ----------------------------------------------------

WRONG_FILE_CHILD = r"""
import resource, sys
import _rororide as r
limit = int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
reader = {"load": r.load, "read_gmsh": lambda p: r.read_gmsh(r.Coords(3), p)}[sys.argv[1]]
try:
    reader(sys.argv[2])
    print("read")
except Exception as e:
    print(type(e).__name__, e)
# The peak resident memory of this program (ru_maxrss would count the
# parent's before the exec too).
status = open("/proc/self/status").read()
print(int(status.split("VmHWM:")[1].split()[0]) // 1024)
"""

HEADER = b"RORORIDE\x01\x00\x00\x00"
HUGE = b"\xfd" + b"\xff" * 7 + b"\x0f"  # about 2^60


def sparse_file(path, start, size=3 << 30):
    with open(path, "wb") as f:
        f.write(start)
        f.truncate(size)
    return str(path)


@pytest.fixture(scope="module")
def wrong_files(tmp_path_factory):
    """Files of 3 GB (sparse: no disk) that are not what the readers take,
    and /dev/zero: (path, what load says, what read_gmsh says)."""
    d = tmp_path_factory.mktemp("wrong")
    zeros = sparse_file(d / "zeros.rr", b"")
    text = sparse_file(d / "text.msh", b"$Comments\n" + b"x" * (1 << 20) + b"\n")
    version = sparse_file(d / "version.rr", HEADER + HUGE)
    record = sparse_file(d / "record.rr", HEADER + b"\x060.10.0\x01\x00\x06Coords" + HUGE)
    nul = sparse_file(d / "nul.msh", b"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n")
    # With a header that passes, the file is mapped (address space only)
    # for its size: under a limit below that size it is refused as too
    # large to hold; under a larger one it is refused at its first fault.
    not_archive = "{} is not a rororide archive (bad signature)"
    not_mesh = "gmsh: {}: no $MeshFormat section in the first 65536 bytes — not a gmsh mesh file"
    # The bytes a declared size lacks: 2^60 - 1 less what the 3 GB file
    # holds after the size (21 and 37 bytes in).
    assert (2 ** 60 - 1) - ((3 << 30) - 21) == 1152921501385621524
    assert (2 ** 60 - 1) - ((3 << 30) - 37) == 1152921501385621540
    cut = "{}: damaged or truncated archive: "
    too_large = "OSError [Errno 12] the file's 3221225472 bytes cannot be held in memory"
    return {
        "3 GB of zeros": (zeros, not_archive, not_mesh, 2),
        "3 GB of text": (text, not_archive, not_mesh, 2),
        "/dev/zero": ("/dev/zero", not_archive, not_mesh, 2),
        "header, then a version text of 2^64 bytes": (
            version, cut + "the writer's version: cut short: 1152921501385621524 more bytes expected", not_mesh, 8),
        "header, then a record of 2^60 bytes": (
            record, cut + "record #0 (Coords): cut short: 1152921501385621540 more bytes expected", not_mesh, 8),
        "a record of 2^60 bytes, under 2 GB": (record, too_large, not_mesh, 2),
        "mesh header, then NUL bytes": (
            nul, not_archive, "gmsh: {}: line 4: file declared ASCII but holds a NUL byte (at byte 35)", 8),
        "mesh header, then NUL bytes, under 2 GB": (nul, not_archive, too_large, 2),
    }


@pytest.mark.plain_only
@pytest.mark.parametrize("reader", ["load", "read_gmsh"])
@pytest.mark.parametrize("which", [
    "3 GB of zeros", "3 GB of text", "/dev/zero", "header, then a version text of 2^64 bytes",
    "header, then a record of 2^60 bytes", "a record of 2^60 bytes, under 2 GB", "mesh header, then NUL bytes",
    "mesh header, then NUL bytes, under 2 GB"])
def test_a_wrong_file_of_any_size_is_refused_from_its_opening_bytes(wrong_files, reader, which):
    # In a child with an address-space limit (2 or 8 GB): reading a 3 GB
    # file whole would end it ("memory allocation failed", SIGABRT) or show
    # in its peak memory, which stays far below the file's size.
    path, load_says, gmsh_says, limit_gb = wrong_files[which]
    env = {k: v for k, v in os.environ.items() if not k.startswith("RORORIDE_SPILL")}
    out = subprocess.run([sys.executable, "-c", WRONG_FILE_CHILD, reader, path, str(limit_gb << 30)],
                         capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr
    said, peak_mb = out.stdout.strip().rsplit("\n", 1)
    expected = (load_says if reader == "load" else gmsh_says).format(path)
    if not expected.startswith("OSError"):
        expected = "RuntimeError " + expected
    assert said.startswith(expected), said
    assert int(peak_mb) < 400


def test_a_text_mesh_holding_nul_bytes_is_refused(tmp_path):
    good = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
    p = tmp_path / "nul.msh"
    p.write_bytes(good.encode() + b"\0" * 100)
    message = f"gmsh: line 4: file declared ASCII but holds a NUL byte (at byte {len(good)})"
    for read, named in ((lambda: r.read_gmsh(r.Coords(3), str(p)), f"gmsh: {p}: "),
                        (lambda: r.read_gmsh_str(r.Coords(3), p.read_text()), "gmsh: ")):
        with pytest.raises(RuntimeError) as e:
            read()
        assert str(e.value) == named + message[len("gmsh: "):]


def test_readers_refuse_a_directory_and_a_missing_file_naming_them(tmp_path):
    for reader in (r.load, lambda p: r.read_gmsh(r.Coords(3), p)):
        with pytest.raises(IsADirectoryError) as e:
            reader(str(tmp_path))
        assert e.value.filename == str(tmp_path)
        with pytest.raises(FileNotFoundError) as e:
            reader(str(tmp_path / "missing"))
        assert e.value.filename == str(tmp_path / "missing")


# ---- readers of pipes: decoded as the bytes arrive, bounded, never an abort ---------------

PIPE_CHILD = r"""
import resource, sys
import _rororide as r
limit = int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
reader = {"load": r.load, "read_gmsh": lambda p: r.read_gmsh(r.Coords(3), p)}[sys.argv[1]]
try:
    got = reader(sys.argv[2])
    print("read", sorted(got))
except Exception as e:
    print(type(e).__name__, e)
"""

# A feeder writes its opening bytes, then repeats its unit until the reader
# closes the pipe (or for ever).
PIPE_FEEDER = r"""
import sys
head, unit = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]) * (65536 // max(1, len(bytes.fromhex(sys.argv[3]))) + 1)
with open(sys.argv[1], "wb") as o:
    o.write(head)
    while unit:
        o.write(unit)
"""

MSH_HEAD = b"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"


@pytest.fixture(scope="module")
def saved_triangle(tmp_path_factory):
    m, t = small_case()
    p = tmp_path_factory.mktemp("pipe") / "good.rr"
    r.save(str(p), {"m": m})
    return p.read_bytes()


@pytest.mark.plain_only
@pytest.mark.parametrize("reader,feed,says", [
    # An archive header, then zeros or 0x01 bytes without end: refused at the
    # first bytes of the body, which no save writes.
    ("load", (HEADER, b"\0"), "RuntimeError {}: damaged or truncated archive: the writer's version \"\" is not a"),
    ("load", (HEADER, b"\x01"), "RuntimeError {}: damaged or truncated archive: the writer's version \"\\x01\""),
    # A whole archive and then more: the leftover bytes are damage.
    ("load", ("archive", b"x"), "RuntimeError {}: damaged or truncated archive: bytes follow the last root"),
    ("load", ("archive", b""), "read ['m']"),
    # A mesh header, then endless valid text (a comment, a node list): more
    # than a process under 2 GB can hold, refused naming the pipe.
    ("read_gmsh", (MSH_HEAD + b"$Comments\n", b"abc\n"), "OSError [Errno 12] the pipe sends more than the"),
    ("read_gmsh", (b"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n1000000000\n", b"1 0.5 0.25 0.125\n"),
     "OSError [Errno 12] the pipe sends more than the"),
    # Binary data declared as text: refused at the first piece.
    ("read_gmsh", (MSH_HEAD, b"\0"), "RuntimeError gmsh: {}: line 4: file declared ASCII but holds a NUL byte (at byte 35)"),
    ("read_gmsh", (MSH_HEAD, b"\xff\n"), "RuntimeError gmsh: {}: line 4: file declared ASCII but is not valid UTF-8"),
], ids=["archive header then zeros", "archive header then 0x01", "archive then text", "archive",
        "mesh then endless comments", "mesh then endless nodes", "mesh then zeros", "mesh then noise"])
def test_a_pipe_is_decoded_as_it_arrives_and_never_aborts(tmp_path, saved_triangle, reader, feed, says):
    # A FIFO fed by another process, read by a child under a 2 GB address-
    # space limit: reading the pipe whole would end the child ("memory
    # allocation failed", SIGABRT) once about 1 GB had arrived.
    fifo = tmp_path / "feed.pipe"
    os.mkfifo(fifo)
    head, unit = feed
    if head == "archive":
        head = saved_triangle
    feeder = subprocess.Popen([sys.executable, "-c", PIPE_FEEDER, str(fifo), head.hex(), unit.hex()],
                              stderr=subprocess.DEVNULL)
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("RORORIDE_SPILL")}
        out = subprocess.run([sys.executable, "-c", PIPE_CHILD, reader, str(fifo), str(2 << 30)],
                             capture_output=True, text=True, timeout=120, env=env)
    finally:
        feeder.kill()
        feeder.wait()
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().startswith(says.format(fifo)), out.stdout


THREAD_FED_CHILD = r"""
import os, sys, threading, time
import _rororide as r
fifo, data, reader = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3]
def feed():
    time.sleep(0.2)  # the reader waits for the pipe to open, then for its bytes
    with open(fifo, "wb") as o:
        o.write(data[:5])
        o.flush()
        time.sleep(0.2)
        o.write(data[5:])
t = threading.Thread(target=feed)
t.start()
got = r.load(fifo) if reader == "load" else r.read_gmsh(r.Coords(3), fifo)
t.join()
print(sorted(got))
"""


@pytest.mark.parametrize("reader", ["load", "read_gmsh"])
def test_a_pipe_fed_by_a_thread_of_the_same_program_is_read(tmp_path, reader):
    # The reader lets the interpreter lock go while it waits for the pipe
    # (to open and to send): holding it would leave the feeding thread, and
    # the program, waiting for ever.
    fifo = tmp_path / "feed.pipe"
    os.mkfifo(fifo)
    src = tmp_path / "src"
    if reader == "load":
        m, t = small_case()
        r.save(str(src), {"m": m, "T": t})
        expected = "['T', 'm']"
    else:
        src.write_text("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$EndNodes\n"
                       "$Elements\n1\n1 2 2 7 1 1 2 3\n$EndElements\n")
        expected = "['physical 7']"
    out = subprocess.run([sys.executable, "-c", THREAD_FED_CHILD, str(fifo), str(src), reader],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == expected


SILENT_PIPE_CHILD = r"""
import os, signal, sys
import _rororide as r
fifo, reader = sys.argv[1], sys.argv[2]
keep = os.open(fifo, os.O_RDWR)  # a writer that never writes: the reader waits
if reader == "load":
    os.write(keep, b"RORORIDE\x01\x00\x00\x00")  # the header passes; the body never comes
else:
    os.write(keep, b"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n")
def handler(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    r.load(fifo) if reader == "load" else r.read_gmsh(r.Coords(3), fifo)
    print("returned")
except KeyboardInterrupt as e:
    print("KeyboardInterrupt", e)
"""


@pytest.mark.parametrize("reader", ["load", "read_gmsh"])
def test_ctrl_c_ends_a_wait_for_a_silent_pipe(tmp_path, reader):
    # A pipe that sends its opening bytes and then nothing: the read waits,
    # and Ctrl-C ends the wait as it ends a long computation.
    fifo = tmp_path / "silent.pipe"
    os.mkfifo(fifo)
    out = subprocess.run([sys.executable, "-c", SILENT_PIPE_CHILD, str(fifo), reader],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "KeyboardInterrupt computation interrupted"


UNREAD_PIPE_CHILD = r"""
import os, signal, sys, threading, time
import _rororide as r
# A process started in the background of a script inherits SIGINT ignored;
# a terminal's program has the interpreter's handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
what, path, how = sys.argv[1:4]
c = r.Coords(2)
a, b, d = c.add_node([0, 0]), c.add_node([1, 0]), c.add_node([0, 1])
m = r.Mesh(c, "TRI3")
m[0].add_cell([a, b, d])
if how == "full":
    # A reader that opens the pipe and never reads: the write fills the
    # pipe's buffer (64 KiB) and then waits for room.
    keep = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    m = r.line(a, b, 50000)
t = r.NodeField(m, ["T"])
call = {"save": lambda: r.save(path, {"m": m}),
        "export_vtk": lambda: r.export_vtk(m, path, t),
        "series": lambda: r.export_vtk(m, path[:-len("_0001.vtk")], r.Evolution([(0.0, t), (1.0, t)])),
        "load": lambda: r.load(path),
        "read_gmsh": lambda: r.read_gmsh(r.Coords(3), path)}[what]
if how == "thread":
    # Delivered to this helper thread alone: its handler call interrupts no
    # system call of the main thread, which must still notice.
    threading.Timer(0.3, lambda: signal.pthread_kill(threading.get_ident(), signal.SIGINT)).start()
print("calling", flush=True)
start = time.monotonic()
try:
    call()
    print("returned")
except BaseException as e:
    print(type(e).__name__, e, "| context:", repr(e.__context__), "| after %.1f s" % (time.monotonic() - start))
"""


@pytest.mark.plain_only
@pytest.mark.parametrize("what,how", [(w, h) for h in ("outside", "thread")
                                      for w in ("save", "export_vtk", "series", "load", "read_gmsh")]
                         + [(w, "full") for w in ("save", "export_vtk", "series")])
def test_ctrl_c_ends_a_wait_on_a_pipe_nobody_reads_or_writes(tmp_path, what, how):
    # Writers onto a pipe nobody reads and readers of a pipe nobody writes
    # wait for the other end; Ctrl-C ends the wait with the interrupt of a
    # long computation (no InterruptedError, nothing chained), whether the
    # signal interrupts the waiting thread's system call (a terminal's
    # Ctrl-C) or reaches another thread of the program; so does a writer
    # whose reader opened the pipe and reads nothing.
    fifo = tmp_path / "x_0001.vtk"
    os.mkfifo(fifo)
    child = subprocess.Popen([sys.executable, "-c", UNREAD_PIPE_CHILD, what, str(fifo), how],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "calling"
        if how in ("outside", "full"):
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        child.kill()
        child.wait()
    said, _, after = out.strip().rpartition(" | after ")
    assert said == "KeyboardInterrupt computation interrupted | context: None", (out, err)
    assert float(after.rstrip(" s")) < 5.0
