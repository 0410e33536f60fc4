"""Ctrl-C in the middle of a long call: an alarm whose handler raises
KeyboardInterrupt, as the interpreter's SIGINT handler does. A long
operation's own poll runs the handler, discards its exception and raises
KeyboardInterrupt "computation interrupted"; a handler run by the
interpreter outside the operation would give a bare KeyboardInterrupt."""
import contextlib
import signal

import pytest


@contextlib.contextmanager
def interrupted_after(seconds):
    """Runs the block with the alarm set `seconds` ahead; yields the
    pytest.raises record of the KeyboardInterrupt the block must raise."""

    def handler(signum, frame):
        raise KeyboardInterrupt

    old = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(KeyboardInterrupt) as e:
            signal.setitimer(signal.ITIMER_REAL, seconds)
            yield e
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
