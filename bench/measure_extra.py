"""Measurement helpers beside timing.py for the benchmarks that take turns
with their peer or run each side in a child process pinned beforehand."""
import json
import os
import subprocess
import sys
import time

import timing


def measure_once(f):
    """(processor seconds, wall seconds, rise of the resident peak in bytes,
    result) of one call of f, taken as timing.measure takes each of its
    calls (collected, the allocator trimmed and the kernel's peak reset
    first)."""
    import gc

    gc.collect()
    timing._trim()
    timing._reset_peak()
    before = timing._status_bytes("VmRSS")
    c0, t0 = time.process_time(), time.perf_counter()
    out = f()
    t1, c1 = time.perf_counter(), time.process_time()
    peak = max(timing._status_bytes("VmHWM"), timing._status_bytes("VmRSS"))
    return c1 - c0, t1 - t0, peak - before, out


def interleaved(calls, runs=3):
    """The Stats of each call of `calls` (pairs (prepare, f); prepare, run
    untimed before each call, may be None), the calls taking turns `runs`
    times (at least 3), so that both sides of a comparison see the same
    load. Each previous result is released before the next call of the
    same function."""
    runs = max(3, runs)
    cpu = [[] for _ in calls]
    wall = [[] for _ in calls]
    rise = [0] * len(calls)
    last = [None] * len(calls)
    for _ in range(runs):
        for k, (prepare, f) in enumerate(calls):
            last[k] = None
            if prepare is not None:
                prepare()
            c, w, r, last[k] = measure_once(f)
            cpu[k].append(c)
            wall[k].append(w)
            rise[k] = max(rise[k], r)
    return [timing.Stats(cpu[k], wall[k], rise[k], last[k]) for k in range(len(calls))]


def idlest(count, seconds=0.3):
    """The `count` processors of this process's set with the most idle time
    over a short look at /proc/stat (the other jobs of a shared machine
    disturb those the least)."""
    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3].isdigit():
                    parts = line.split()
                    out[int(parts[0][3:])] = int(parts[4]) + int(parts[5])
        return out

    a = idle()
    time.sleep(seconds)
    b = idle()
    cpus = sorted(os.sched_getaffinity(0))
    return sorted(sorted(cpus, key=lambda c: b.get(c, 0) - a.get(c, 0), reverse=True)[:count])


CPUS_FLAG = "--cpus="


def child_cpus(argv=None):
    """The processors a parent gave this child with --cpus=0,1 (None when
    this process is not such a child)."""
    for a in sys.argv[1:] if argv is None else argv:
        if a.startswith(CPUS_FLAG):
            return a[len(CPUS_FLAG):]
    return None


def strip_cpus(argv):
    return [a for a in argv if not a.startswith(CPUS_FLAG)]


def pin_child():
    """In a child started by run_child: pins it to its processors and holds
    OpenMP/BLAS pools to as many threads, before the module or a peer
    loads. Returns the processors (None when not a child)."""
    cpus = child_cpus()
    if cpus is None:
        return None
    got = timing.pin(cpus)
    os.environ.update(timing.threads_env(len(got)))
    return got


def run_child(script, args, cpus, json_out=True):
    """Runs `script args --cpus=...` in a new interpreter with OpenMP/BLAS
    pools held to len(cpus) threads (the child pins itself with pin_child
    first thing); returns its last output line parsed as JSON, or prints
    its output through when json_out is False."""
    cpus = list(cpus)
    env = dict(os.environ, **timing.threads_env(len(cpus)))
    cmd = [sys.executable, script] + list(args) + [CPUS_FLAG + ",".join(map(str, cpus))]
    if not json_out:
        sys.stdout.flush()
        subprocess.run(cmd, check=True, env=env)
        return None
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env)
    sys.stderr.write(out.stderr)
    lines = out.stdout.strip().splitlines()
    for line in lines[:-1]:
        print(line)
    return json.loads(lines[-1])


def stats_line(st, wall=False):
    """Stats (or its dict) as "cpu min/median s[, wall min/median s], +MiB"."""
    if isinstance(st, dict):
        st = timing.Stats.from_dict(st)
    return st.text(wall=wall)


def header(*packages, cpus=None, runs=3):
    """The first lines every benchmark prints: the processor and the peers'
    versions, then where it runs, how it counts and the load."""
    print(timing.machine(*packages))
    where = f"pinned to processor(s) {','.join(map(str, cpus))}" if cpus else "unpinned"
    print(f"{where}; min/median of {runs} calls, processor time unless stated; {timing.load_line()}", flush=True)


def measure_mesher(call, runs=3):
    """timing.measure of a mesher call that answers with a mesh or refuses
    with a RuntimeError: the Stats' result is the mesh, or the refusal's
    text (a str) when it refused."""
    def one():
        try:
            return call()
        except RuntimeError as e:
            return str(e)

    return timing.measure(one, runs)


def pin_from_argv(threads=1):
    """Pins this process to the processor given with --cpu N (default: the
    first of the affinity mask) and holds OpenMP/BLAS pools to `threads`;
    returns the processor's number as a string. Call it before the module
    or a peer loads."""
    cpu = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
    timing.pin(cpu)
    os.environ.update(timing.threads_env(threads))
    return cpu


def argv_without_cpu(argv=None):
    """The arguments without --cpu N."""
    argv = sys.argv[1:] if argv is None else argv
    out, skip = [], False
    for a in argv:
        if skip:
            skip = False
        elif a == "--cpu":
            skip = True
        else:
            out.append(a)
    return out


def argv_and_runs(argv=None):
    """(the arguments without --cpu N and --runs R; R, at least 3 and 3 when
    not given)."""
    args = argv_without_cpu(argv)
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = max(3, int(args[i + 1]))
        del args[i:i + 2]
    return args, runs
