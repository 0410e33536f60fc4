"""The child-process pool of the mesher fuzzing harnesses. Each child is the
harness script itself started with its worker arguments: it reads lines
"seed mesher" on standard input and answers each with one JSON line
[seed, mesher, kind, outcome, text, quality, processor seconds], after a
line ["called"] when the call under test has returned (see timed_call). A
child that dies (a signal) or whose call runs past the time limit is
counted, killed if need be, and replaced, so one bad input never stops the
run; the checks of a result get CHECK_ALLOWANCE times the limit on their
own. The tally per mesher is printed at the end."""
import contextlib
import json
import math
import select
import subprocess
import sys
import time

OUTCOMES = ("ok", "refused", "internal", "invalid", "signal", "timeout", "harness")
# The time the independent checks of one result may take, in multiples of
# the time limit: they are pure Python, several times slower per cell than
# the meshers on the largest meshes (20 s for 5·10^5 cells), and must not
# turn a mesher that answered in time into a timeout.
CHECK_ALLOWANCE = 10
# Outcomes that fail a run: a crash, a hang, a broken mesh or an internal error.
FAULTS = ("internal", "invalid", "signal", "timeout", "harness")


# The processor seconds of the last call wrapped in timed_call, or None;
# and whether this process is a worker (serve), which tells the driver when
# the call has returned.
_call_seconds = None
_serving = False


@contextlib.contextmanager
def timed_call():
    """Wraps the call under test inside run_one: its processor seconds,
    rather than those of the whole input (making it, checking the result),
    are what the worker reports, and the time limit stops at its end."""
    global _call_seconds
    start = time.process_time()
    try:
        yield
    finally:
        _call_seconds = time.process_time() - start
        if _serving:
            print(json.dumps(["called"]), flush=True)


def serve(run_one):
    """The child's loop: runs each input it is given through run_one(seed,
    mesher) -> (kind, outcome, text[, quality]) and answers on standard
    output (quality: a number whose smallest value over the run's meshes
    the tally reports, or None), followed by the processor seconds of the
    call under test (or of the whole input, when run_one does not wrap its
    call in timed_call), whose largest value the tally reports."""
    global _call_seconds, _serving
    _serving = True
    for line in sys.stdin:
        seed, mesher = line.split()
        _call_seconds = None
        start = time.process_time()
        answer = list(run_one(int(seed), mesher))
        # The processor seconds of the call (see timed_call), or else of
        # the whole input, after the quality slot.
        seconds = _call_seconds if _call_seconds is not None else time.process_time() - start
        answer += [None] * (4 - len(answer))
        print(json.dumps([int(seed), mesher, *answer, seconds]), flush=True)


class _Child:
    def __init__(self, command):
        # Mesher warnings go to standard error, which is dropped; the driver
        # reads only the answers on standard output, unbuffered, so that a
        # line read never takes the next one out of the pipe unseen by
        # select.
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        self.job = None
        self.started = 0.0
        self.called = None  # when the call under test returned, if it has

    def give(self, seed, mesher):
        self.job = (seed, mesher)
        self.started = time.monotonic()
        self.called = None
        self.proc.stdin.write(f"{seed} {mesher}\n".encode())


def drive(command, seeds, meshers, jobs, time_limit, progress=0, record=None):
    """Runs every (seed, mesher) pair on `jobs` children started with
    `command`; prints each fault as it comes, the tally every `progress`
    inputs (0: never) and per mesher at the end. True when nothing failed.
    record(seed, mesher, outcome, kind, text, processor seconds), when
    given, is called with every answer (kind, text and seconds None for a
    signal or a timeout)."""
    todo = [(s, m) for m in meshers for s in seeds]
    todo.reverse()
    tally = {}
    faults = []
    slowest = {}
    busiest = {}
    worst = {}
    children = [_Child(command) for _ in range(min(jobs, len(todo)))]
    idle = list(children)
    busy = {}

    def count(mesher, seed, outcome, text):
        tally[(mesher, outcome)] = tally.get((mesher, outcome), 0) + 1
        if outcome in FAULTS:
            faults.append(f"{outcome.upper()} {mesher} seed {seed}{text}")
            print(faults[-1], flush=True)
        done = sum(tally.values())
        if progress and done % progress == 0:
            print(f"... {done} inputs: " + ", ".join(f"{m} {o} {n}" for (m, o), n in sorted(tally.items())),
                  flush=True)

    def replace(child):
        children.remove(child)
        fresh = _Child(command)
        children.append(fresh)
        idle.append(fresh)

    while todo or busy:
        while idle and todo:
            child = idle.pop()
            child.give(*todo.pop())
            busy[child.proc.stdout.fileno()] = child
        ready, _, _ = select.select(list(busy), [], [], 1.0)
        for fd in ready:
            child = busy.pop(fd)
            line = child.proc.stdout.readline()
            seed, mesher = child.job
            if line and json.loads(line) == ["called"]:
                child.called = time.monotonic()
                busy[fd] = child
                continue
            took = (child.called or time.monotonic()) - child.started
            if took > slowest.get(mesher, (0, 0))[0]:
                slowest[mesher] = (took, seed)
            if line:
                answer = json.loads(line)
                kind, outcome, text = answer[2:5]
                quality = answer[5] if len(answer) > 5 else None
                if quality is not None and quality < worst.get(mesher, (math.inf, None))[0]:
                    worst[mesher] = (quality, seed)
                cpu = answer[6] if len(answer) > 6 else None
                if cpu is not None and cpu > busiest.get(mesher, (-1.0, None))[0]:
                    busiest[mesher] = (cpu, seed)
                count(mesher, seed, outcome, f" ({kind}): {text}")
                if record:
                    record(seed, mesher, outcome, kind, text, cpu)
                idle.append(child)
            else:
                code = child.proc.wait()
                count(mesher, seed, "signal" if code < 0 else "harness", f": exit {code}")
                if record:
                    record(seed, mesher, "signal" if code < 0 else "harness", None, None, None)
                replace(child)
        now = time.monotonic()
        for fd, child in list(busy.items()):
            if (now - child.started > time_limit if child.called is None else
                    now - child.called > CHECK_ALLOWANCE * time_limit):
                child.proc.kill()
                child.proc.wait()
                del busy[fd]
                seed, mesher = child.job
                count(mesher, seed, "timeout", "")
                if record:
                    record(seed, mesher, "timeout", None, None, None)
                replace(child)
    for child in children:
        child.proc.stdin.close()
        child.proc.wait()
    for m in meshers:
        counts = {k[1]: v for k, v in tally.items() if k[0] == m}
        longest = slowest.get(m, (0.0, None))
        low = f"; smallest quality {worst[m][0]:.3g} (seed {worst[m][1]})" if m in worst else ""
        cpu = f", most processor time {busiest[m][0]:.2f} s (seed {busiest[m][1]})" if m in busiest else ""
        print(f"{m}: " + ", ".join(f"{k} {counts.get(k, 0)}" for k in OUTCOMES) +
              f"; longest {longest[0]:.2f} s (seed {longest[1]})" + cpu + low, flush=True)
    return not faults
