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


# ---- pinned runs with processor time and the memory each call adds -------

def pin(count):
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


def reset_peak():
    """Resets the process's peak resident size (VmHWM) to its current
    size, so that the next reading is the peak of what runs in between."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def memory_kb(field):
    """A field of /proc/self/status in KiB (VmRSS, VmHWM, VmPeak), -1 when
    absent."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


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
        base = memory_kb("VmRSS")
        reset_peak()
        c0, t0 = time.process_time(), time.perf_counter()
        result = call()
        out["times"].append(time.perf_counter() - t0)
        out["cpu"].append(time.process_time() - c0)
        peak = memory_kb("VmHWM")
        out["rise_kb"].append(peak - base)
        out["peak_kb"] = max(out["peak_kb"], peak)
    return out, result


def min_median(values):
    """(smallest, median) of a list."""
    import statistics

    return min(values), statistics.median(values)


def load_text():
    """The load average, as "load average 1.0 2.0 3.0"."""
    import os

    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} {five:.1f} {fifteen:.1f}"
