"""Fails each allocation of a main path in turn, and checks that the module answers errors and
carries on: no crash, no sanitizer report, no port that stops answering. Run by hand, best against
the sanitize build, as tests/stress/allocation_sweep.py BUILD [PATH...]; it prints each path's
number of allocations and what went wrong."""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from virtual_module import Module  # noqa: E402
from waiting import wait_until  # noqa: E402

SPEED = 10
# A path with more allocations than this is cut off, and said so.
MOST_ALLOCATIONS = 400
# Real seconds for a program to run its checks, which a failed allocation may stop half-way.
PROGRAM_PATIENCE = 20


def at_commands(module: Module):
    at = module.at()
    for line in ["ATI", "AT+CGSN", "AT#TID", "AT+CSQ", "AT+CGDCONT?", "AT#M2MLIST=/"]:
        at.command(line)


def file_upload(module: Module):
    at = module.at()
    content = bytes(range(256)) * 11 + b"x" * 184
    try:
        at.begin_upload("/sweep.bin", len(content))
    except AssertionError:
        return  # Refused, which a failed allocation may well give.
    at.write(content)
    at.answer()
    at.command('AT#M2MREAD="/sweep.bin"')
    at.command('AT#M2MDEL="/sweep.bin"')


def program_run(module: Module):
    """Starts a program that works through the file family, and waits for its end."""
    at = module.at()
    finished = module.trace().count("CHECKS FINISHED")
    if at.command('AT#M2MRUN=4,"fs_checks.bin"').result != "OK":
        return
    deadline = time.monotonic() + PROGRAM_PATIENCE
    while module.trace().count("CHECKS FINISHED") == finished and time.monotonic() < deadline:
        time.sleep(0.1)
    at.command('AT#M2MRUN=3,"fs_checks.bin"')


def upload_program(module: Module):
    module.at().upload("fs_checks.bin", module.program("fs_checks"), app=True)
    listed = module.efs / "mod" / "appcfg.ini"
    wait_until(lambda: listed.exists() and "name=fs_checks.bin" in listed.read_text(), "the list entry")


def nothing(module: Module):
    pass


# Each path: what a fresh module needs first, and the path itself.
PATHS = {
    "at": (nothing, at_commands),
    "files": (nothing, file_upload),
    "program": (upload_program, program_run),
}


class Sweep:
    def __init__(self, build: Path, folder: Path):
        self.build, self.folder, self.module, self.boots = build, folder, None, 0

    def fresh_module(self, setup) -> Module:
        if self.module:
            self.module.stop()
        self.boots += 1
        self.module = Module(self.build, self.folder / f"module{self.boots}")
        self.module.start(speed=SPEED).wait_until_booted()
        self.module.at().wait_for_command("#M2MWRITE")
        setup(self.module)
        return self.module

    def alive(self) -> bool:
        if self.module.state != "on" or self.module.complaints():
            return False
        try:
            self.module.at().synchronise()
            return self.module.at().command("AT").result == "OK"
        except AssertionError:
            return False

    def run(self, name: str, setup, path) -> list[str]:
        findings = []
        self.fresh_module(setup)
        for allocation in range(1, MOST_ALLOCATIONS + 1):
            self.module.control(f"fault allocation {allocation}")
            try:
                path(self.module)
            except AssertionError as failure:
                findings.append(f"{name}: allocation {allocation}: no answer ({failure})")
            consumed = self.module.control("fault allocation-pending") == "no"
            self.module.control("fault allocation 0")
            if not self.alive():
                complaint = self.module.complaints().strip().splitlines()[-1:] or ["stopped answering"]
                findings.append(f"{name}: allocation {allocation}: {complaint[0]}")
                self.fresh_module(setup)
            if not consumed:
                print(f"{name}: {allocation - 1} allocations, {len(findings)} findings")
                return findings
        findings.append(f"{name}: more than {MOST_ALLOCATIONS} allocations; the rest were not tried")
        return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", type=Path)
    parser.add_argument("paths", nargs="*", default=list(PATHS), choices=list(PATHS))
    arguments = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="allocation-sweep-"))
    sweep = Sweep(arguments.build.resolve(), folder)
    findings = []
    try:
        for name in arguments.paths:
            findings += sweep.run(name, *PATHS[name])
    finally:
        if sweep.module:
            sweep.module.stop()
    print(*findings, sep="\n")
    if not findings:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if findings else 0)


if __name__ == "__main__":
    main()
