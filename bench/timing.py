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
