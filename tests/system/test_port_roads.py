"""A port= naming a device node with no device behind it, as /dev/tty is for a program without a
controlling terminal (or /dev/ttyS3 on a PC with two UARTs): it opens with "no such device", and
waiting will never make it the module's port."""

import os
import subprocess

import pytest

from installer_run import SPEED, Installer
from waiting import PATIENCE


def test_a_device_node_without_a_device_is_named_and_not_waited_for(build, tmp_path):
    installer = Installer(build, tmp_path / "installer").pack()
    # A session of its own: no controlling terminal, so /dev/tty opens with ENXIO.
    process = subprocess.Popen([installer.program, "status", "port=/dev/tty"], cwd=installer.work,
                               env=os.environ | {"RK_CLOCK_SPEED": str(SPEED)}, text=True,
                               errors="replace", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output = process.communicate(timeout=PATIENCE)[0]
    except subprocess.TimeoutExpired:
        process.kill()
        output = process.communicate()[0]
        pytest.fail(f"still waiting after {PATIENCE} s: {output[-300:]!r}")
    assert process.returncode != 0 and "port=/dev/tty: " in output, output
