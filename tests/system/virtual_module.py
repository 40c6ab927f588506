"""Drives one rk520 from outside, as a user's script would."""

import os
import re
import socket
import subprocess
from pathlib import Path

from at_port import AtPort
from waiting import PATIENCE, wait_until


def program_command(build: Path, name: str) -> list:
    emulator = ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"] if build.name == "arm" else []
    return [*emulator, build / "bin" / name]


def rk520_command(build: Path) -> list:
    return program_command(build, "rk520")


class ControlError(Exception):
    pass


class Module:
    def __init__(self, build: Path, folder: Path):
        self.build = build
        self.folder = folder
        self.efs = folder / "efs"
        self._errors = folder.with_suffix(".stderr")
        self._process = None
        self._control = None
        self._at_ports = {}
        self.efs.mkdir(parents=True, exist_ok=True)

    def start(self, *options, speed=1) -> "Module":
        command = [*rk520_command(self.build), "--dir", self.folder, "--speed", str(speed)]
        with self._errors.open("ab") as errors:
            self._process = subprocess.Popen(
                [*command, *options], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        with self._process.stdout as output:
            assert b"ready" in output.readline(), self.complaints()
        self._connect()
        if "--off" not in options:
            self._wait_for_power_on()
        return self

    def attach(self) -> "Module":
        """Takes control of a module that another program, such as tools/terminal.py, started."""
        self._connect()
        return self

    def _connect(self):
        # The folder's own path may be too long for a socket address.
        folder = os.open(self.folder, os.O_DIRECTORY)
        with socket.socket(socket.AF_UNIX) as connection:
            connection.settimeout(PATIENCE)
            connection.connect(f"/proc/self/fd/{folder}/control")
            self._control = connection.makefile("rw", encoding="latin-1", newline="\n")
        os.close(folder)

    def _wait_for_power_on(self):
        """Afterwards boot_trace() cannot be that of an earlier power-on."""
        try:
            self.control("clock")
        except ControlError:  # It has come and gone already.
            pass

    def stop(self):
        while self._at_ports:
            self._at_ports.popitem()[1].close()
        process, self._process = self._process, None
        if process:
            process.terminate()
            assert process.wait(PATIENCE) == 0, self.complaints()
            self._control.close()

    def complaints(self) -> str:
        """What rk520 wrote to its standard error: crashes and sanitizer reports."""
        return self._errors.read_text(errors="replace") if self._errors.exists() else ""

    def cpu_seconds(self) -> float:
        """Processor time of the supervisor and the present power-on."""
        pid = str(self._process.pid)
        children = subprocess.run(["pgrep", "-P", pid], capture_output=True, text=True).stdout
        stats = (Path(f"/proc/{p}/stat").read_text().split() for p in [pid, *children.split()])
        return sum(int(stat[13]) + int(stat[14]) for stat in stats) / os.sysconf("SC_CLK_TCK")

    def control(self, line: str) -> str:
        print(line, file=self._control, flush=True)
        status, _, text = self._control.readline().rstrip("\n").partition(" ")
        if status != "ok":
            raise ControlError(f"{line}: {text}")
        return text

    def port(self, name: str) -> Path:
        return self.folder / "ports" / name

    def at(self, name="tty0") -> AtPort:
        """The host on an AT port. It stays connected through restarts."""
        if name not in self._at_ports:
            self._at_ports[name] = AtPort(self.port(name))
        return self._at_ports[name]

    def program(self, name: str) -> bytes:
        """A customer program of the build, packed."""
        return (self.build / "programs" / f"{name}.bin").read_bytes()

    def install_program(self, name: str, delay=0) -> "Module":
        """Puts it into /mod and on the application list, to start at the next boot."""
        folder = self.efs / "mod"
        folder.mkdir(exist_ok=True)
        (folder / f"{name}.bin").write_bytes(self.program(name))
        with (folder / "appcfg.ini").open("a") as ini:
            ini.write(f"[exe]\nname={name}.bin\ndelay={delay}\nrun=1\n")
        return self

    def expect_checks_pass(self):
        """Waits for the end of a program that is written with tests/programs/checks.h."""
        self.wait_for_trace("CHECKS FINISHED")
        assert not re.findall(".*CHECK FAILED.*", self.boot_trace())

    def partition(self, name: str) -> Path:
        return self.folder / "flash" / f"{name}.bin"

    @property
    def state(self) -> str:
        """on, off, cut, halted or crashed."""
        return self.control("power state").split()[0]

    @property
    def boots(self) -> int:
        return int(self.control("power state").split()[1])

    def advance(self, seconds: float):
        """Lets that much of the module's time pass at once."""
        self.control(f"clock advance {round(seconds * 1000)}")

    def trace(self) -> str:
        """The lines that are kept: the older file first."""
        logs = [self.folder / "trace.log.1", self.folder / "trace.log"]
        return "".join(log.read_text(encoding="latin-1") for log in logs if log.exists())

    def boot_trace(self) -> str:
        """The trace since the last power-on."""
        return self.trace().rpartition(" board power on\n")[2]

    def wait_for_trace(self, pattern: str) -> re.Match:
        """Waits for a match in the trace of the present power-on."""
        def found():
            assert not self.complaints()
            return re.search(pattern, self.boot_trace())
        return wait_until(found, f"the trace {pattern!r}")

    def wait_until_booted(self) -> "Module":
        """Skips the boot's sleeps and leaves the clock at its own speed."""
        def supervising():
            assert not self.complaints()
            try:
                self.advance(1)
                return "Cnt M2M main" in self.boot_trace()
            except ControlError:  # It restarted on the way.
                return False
        wait_until(supervising, "the boot")
        return self

    def wait_for_restart(self, boots_before: int) -> "Module":
        wait_until(lambda: self.boots > boots_before, "a restart")
        return self.wait_until_booted()

    def power_cycle(self) -> "Module":
        self.control("power cycle")
        return self.wait_until_booted()
