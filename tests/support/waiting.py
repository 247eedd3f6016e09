"""Waiting for a state: every wait of the harness and its tests polls a predicate with a timeout,
never a fixed sleep."""
import subprocess
import time


def wait_for(predicate, timeout=10.0, what="condition", interval=0.05):
    """Polls predicate until it gives a true value, which is returned; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (subprocess.CalledProcessError, ValueError, OSError) as e:
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)
