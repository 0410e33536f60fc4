"""Timing shared by the benchmarks: the best of several calls."""
import time


def best(f, runs=5):
    """(the shortest time of `runs` calls of f, the last call's result);
    each previous result is released outside the timing."""
    t = float("inf")
    out = None
    for _ in range(runs):
        out = None
        t0 = time.perf_counter()
        out = f()
        t = min(t, time.perf_counter() - t0)
    return t, out


def mesher_call(call):
    """(processor seconds, result, refusal) of one call of a mesher, which
    answers with a mesh or refuses with a RuntimeError: result is None
    when it refused, refusal (the error's text) None when it meshed."""
    t = time.process_time()
    try:
        out = call()
    except RuntimeError as e:
        return time.process_time() - t, None, str(e)
    return time.process_time() - t, out, None


def processor():
    """The processor's model name as the kernel gives it, with "AVX-512"
    when it has those instructions."""
    import platform

    name, wide = platform.processor() or "unknown processor", False
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    name = line.split(":", 1)[1].strip()
                elif line.startswith("flags"):
                    wide = wide or "avx512f" in line.split()
    except OSError:
        pass
    return name + (", AVX-512" if wide else "")


def machine(*packages):
    """One line naming the processor and the installed version of each peer
    package ("not installed" when it is not): every figure a benchmark
    prints is tied to both."""
    from importlib import metadata

    versions = []
    for p in packages:
        try:
            versions.append(f"{p} {metadata.version(p)}")
        except metadata.PackageNotFoundError:
            versions.append(f"{p} not installed")
    return f"processor: {processor()}; peers: " + ", ".join(versions)


# Measurements shared by the benchmarks that the README quotes: processor
# and wall time as min and median over several calls, the peak memory a
# call adds, both sides pinned to the same processors.

def pin(cpus):
    """Pins this process to the processors `cpus` (an iterable of numbers,
    or a string "0,1,2"); threads started afterwards (our pool, a peer's
    OpenMP or TBB threads) inherit the mask. Call it before the module or
    the peer loads, so that their pools size themselves to the mask."""
    import os

    if isinstance(cpus, str):
        cpus = [int(c) for c in cpus.split(",") if c.strip()]
    os.sched_setaffinity(0, set(cpus))
    return sorted(os.sched_getaffinity(0))


def threads_env(threads):
    """The environment variables that hold OpenMP, MKL and OpenBLAS pools to
    `threads` threads: set them before a peer loads."""
    n = str(threads)
    return {"OMP_NUM_THREADS": n, "MKL_NUM_THREADS": n, "OPENBLAS_NUM_THREADS": n,
            "NUMBA_NUM_THREADS": n, "MKL_DYNAMIC": "FALSE"}


def _status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def _trim():
    """Hands the memory the C allocator keeps free back to the kernel
    (glibc's malloc_trim), so that a call that reuses it counts those pages
    in its rise like one that maps new ones."""
    try:
        import ctypes

        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def _reset_peak():
    """Resets the kernel's record of this process's peak resident size to
    its current size (Linux: 5 written to /proc/self/clear_refs); False
    where the kernel refuses, and the rise is then measured against the
    peak of the whole process so far (an over-estimate of nothing: it
    shows 0 unless the call passes the old peak)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class Stats:
    """Processor seconds (user + system of every thread of the process) and
    wall seconds of each call, and the largest rise of the resident peak
    over the resident size before a call, in bytes."""

    def __init__(self, cpu, wall, rise, result):
        self.cpu, self.wall, self.rise, self.result = cpu, wall, rise, result

    @staticmethod
    def _median(xs):
        import statistics

        return statistics.median(xs)

    @property
    def cpu_min(self):
        return min(self.cpu)

    @property
    def cpu_median(self):
        return self._median(self.cpu)

    @property
    def wall_min(self):
        return min(self.wall)

    @property
    def wall_median(self):
        return self._median(self.wall)

    def text(self, wall=False):
        """"cpu 1.234/1.250 s" (min/median), with the wall times when asked
        (threaded runs), and the memory the call added."""
        out = f"cpu {self.cpu_min:.3f}/{self.cpu_median:.3f} s"
        if wall:
            out += f", wall {self.wall_min:.3f}/{self.wall_median:.3f} s"
        return out + f", +{self.rise / 2**20:.0f} MiB"

    def as_dict(self):
        return {"cpu": self.cpu, "wall": self.wall, "rise": self.rise}

    @classmethod
    def from_dict(cls, d, result=None):
        return cls(d["cpu"], d["wall"], d["rise"], result)


def _one_call(f):
    """(processor seconds, wall seconds, resident bytes before, resident
    peak during, result) of one call of f, the garbage collected, the
    allocator's free memory handed back and the kernel's peak reset first
    (outside the timing)."""
    import gc

    gc.collect()
    _trim()
    _reset_peak()
    before = _status_bytes("VmRSS")
    c0, t0 = time.process_time(), time.perf_counter()
    out = f()
    t1, c1 = time.perf_counter(), time.process_time()
    peak = max(_status_bytes("VmHWM"), _status_bytes("VmRSS"))
    return c1 - c0, t1 - t0, before, peak, out


def measure(f, runs=3):
    """Calls f `runs` times (at least 3) and returns its Stats, with the last
    call's result; each previous result is released before the next call
    starts, outside the timing, so it neither counts in the time nor holds
    memory that the next call's rise would hide."""
    cpu, wall, rise, out = [], [], 0, None
    for _ in range(max(3, runs)):
        out = None
        c, w, before, peak, out = _one_call(f)
        cpu.append(c)
        wall.append(w)
        rise = max(rise, peak - before)
    return Stats(cpu, wall, rise, out)


def load_line():
    """"load average a b c on N processors" for every benchmark's header and
    last line."""
    import os

    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} processors"


# ---- pinned runs with processor time and the memory each call adds -------

def pin_last(count):
    """Limits the calling process to the last `count` processors of its
    current set (call it before a threaded library starts its pool, so
    that the pool has that many workers). Two processes pinned with the
    same count from the same parent run on the same processors."""
    import os

    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, set(cpus[-count:]))


def thread_env(threads, env=None):
    """The environment of a child told to use `threads` threads: MKL's and
    OpenMP's counts (the peers' BLAS and PARDISO; ours sets its own per
    call, and its pool follows the processors it is pinned to)."""
    import os

    out = dict(os.environ if env is None else env)
    out.update(MKL_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    return out


def memory_kb(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM, VmPeak), 0 when
    absent."""
    return _status_bytes(field) // 1024


def runs_with_rise(runs, call):
    """`runs` calls of call(), each measured alone: wall and processor
    times (all the process's threads), and the peak resident size each
    call adds to what the process held before it (the peak is reset before
    every call, the previous result released first), in KiB. Returns
    (dict of lists "times", "cpu", "rise_kb", and "peak_kb" the process's
    highest peak, the last call's result)."""
    out = {"times": [], "cpu": [], "rise_kb": [], "peak_kb": 0}
    result = None
    for _ in range(runs):
        result = None
        c, w, before, peak, result = _one_call(call)
        out["times"].append(w)
        out["cpu"].append(c)
        out["rise_kb"].append((peak - before) // 1024)
        out["peak_kb"] = max(out["peak_kb"], peak // 1024)
    return out, result


def min_median(values):
    """(smallest, median) of a list."""
    import statistics

    return min(values), statistics.median(values)


def load_text():
    """The load average, as "load average 1.0 2.0 3.0 on N processors"."""
    return load_line()
