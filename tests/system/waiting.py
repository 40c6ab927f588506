"""Tests wait for conditions, never for a time."""

import socket
import time

# Real seconds. Generous, because only a failing test ever waits this long.
PATIENCE = 90


def wait_until(condition, what="the condition", patience=PATIENCE):
    """Returns the condition's first true value."""
    end = time.monotonic() + patience
    while not (value := condition()):
        assert time.monotonic() < end, f"gave up waiting for {what}"
        time.sleep(0.01)
    return value


def accepts(host: str, port: int) -> bool:
    """Whether a TCP server at host and port takes a connection now."""
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False
