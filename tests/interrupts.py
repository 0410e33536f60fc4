"""Ctrl-C in the middle of a long call: an alarm whose handler raises
KeyboardInterrupt, as the interpreter's SIGINT handler does. A long
operation's own poll runs the handler, discards its exception and raises
KeyboardInterrupt "computation interrupted"; a handler run by the
interpreter outside the operation would give a bare KeyboardInterrupt."""
import contextlib
import signal
import time

import pytest


# How long before its return a call may take a signal without polling for
# it again: its last steps after its last poll (a rename, an encoding of a
# few milliseconds), stretched by a loaded machine.
LANDING = 0.1


class AlarmInterrupt(KeyboardInterrupt):
    """The handler's own interrupt, told apart from the one a call raises
    when its poll takes the signal ("computation interrupted")."""


@contextlib.contextmanager
def interrupted_after(seconds):
    """Runs the block with the alarm set `seconds` ahead; yields the
    pytest.raises record of the KeyboardInterrupt the block must raise.

    A block that returns without raising fails the test when it ran past
    the alarm (the signal was lost: a step took its interruption for a
    failure of its own and went on, or the call ran on more than LANDING
    seconds without a poll), and is skipped when it finished before the
    alarm went off (nothing was tested: the machine was faster than the
    input is long) or when the alarm fell due within LANDING seconds of
    its return with its handler not yet run (the signal reached the process
    after the call's last poll). Likewise when the handler ran only once the
    call had returned: skipped when that was within LANDING seconds of the
    alarm (the signal landed after the call's last poll, as it finished),
    failed as a lost signal when the call ran on longer than that."""

    # The handler raises only while the block runs: an alarm whose handler
    # would run once the block is over (after another exception left it)
    # must not interrupt the test run itself.
    armed = [True]
    ran_at = []

    def handler(signum, frame):
        if armed[0]:
            armed[0] = False
            ran_at.append(time.perf_counter())
            raise AlarmInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(KeyboardInterrupt) as e:
            start = time.perf_counter()
            signal.setitimer(signal.ITIMER_REAL, seconds)
            try:
                yield e
            finally:
                armed[0] = False
            remaining, _ = signal.setitimer(signal.ITIMER_REAL, 0)
            elapsed = time.perf_counter() - start
            if remaining > 0:
                pytest.skip(f"the call finished in {elapsed:.2f} s, before the signal due at {seconds} s")
            if ran_at:
                pytest.fail(f"the signal at {seconds} s was taken and lost: the call returned after {elapsed:.2f} s")
            # Due, yet its handler had not run: the kernel delivers an
            # alarm a fraction of a millisecond after it falls due, so it
            # may reach the process once the call has returned.
            over = elapsed - seconds
            if over <= LANDING:
                pytest.skip(f"the signal due {over:.4f} s before the call returned landed after its last poll")
            pytest.fail(f"the signal at {seconds} s was lost: the call ran on and returned after {elapsed:.2f} s")
        if e.type is AlarmInterrupt:
            # The call never polled after the signal: the interpreter ran
            # the handler once it had returned.
            late = ran_at[0] - (start + seconds)
            if late <= LANDING:
                pytest.skip(f"the signal landed {late:.3f} s before the call returned, after its last poll")
            pytest.fail(f"the signal at {seconds} s was lost: the call ran on for {late:.2f} s after it")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
