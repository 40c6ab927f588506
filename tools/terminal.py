#!/usr/bin/env python3
"""Starts a virtual module and is the host on its UART:  terminal.py RK520 --dir DIR [OPTION...]

With --install INSTALLER, it first installs that installer's package into the module, unless the
module already holds that very package. After an installation that was cut, it installs again, in an
emergency if the module waits in download mode.

On a terminal, keys go to the module as they are typed. Otherwise each line of the input is sent as
a command, and its answer is printed.
"""

import os
import hashlib
import re
import select
import signal
import subprocess
import sys
import termios
import time
import tty
from pathlib import Path

QUIT = b"\x03"
PATIENCE = 120
PROBE_INTERVAL = 0.25
# Among the last commands that the firmware registers.
PROBE = b"AT#M2MWRITE=?\r"
# A result, in words or as a number, or a prompt for what follows.
END = re.compile(rb"(^|[\r\n])((OK|ERROR|NO CARRIER|CONNECT.*|\+CM[ES] ERROR: .*|>>>)\r\n|\d\r|>+ )$")


def say(text: str):
    print(text, file=sys.stderr, flush=True)


def read_answer(port: int, patience: float) -> bytes | None:
    """None when the port falls silent before the answer has ended."""
    answer = b""
    while not END.search(answer):
        if not select.select([port], [], [], patience)[0]:
            return None
        answer += os.read(port, 4096)
    return answer


def wait_for_commands(port: int):
    end = time.monotonic() + PATIENCE
    while time.monotonic() < end:
        os.write(port, PROBE)
        answer = read_answer(port, PROBE_INTERVAL)
        # The answer to an earlier probe may have been slow, not lost.
        while later := read_answer(port, PROBE_INTERVAL):
            answer = later
        if answer and answer.endswith(b"OK\r\n"):
            return
    sys.exit("The module does not answer on its UART.")


def run_script(port: int):
    for line in filter(None, map(bytes.strip, sys.stdin.buffer)):
        os.write(port, line + b"\r")
        answer = read_answer(port, PATIENCE)
        if answer is None:
            sys.exit(f"No answer to {line.decode(errors='replace')}")
        for text in filter(None, answer.removeprefix(line + b"\r").splitlines()):
            sys.stdout.buffer.write(text + b"\n")
        sys.stdout.flush()


def converse(port: int):
    keyboard, screen = sys.stdin.fileno(), sys.stdout.fileno()
    settings = termios.tcgetattr(keyboard)
    tty.setraw(keyboard)
    try:
        say("Type AT commands. Ctrl-C switches the module off.\r")
        while True:
            for source in select.select([keyboard, port], [], [])[0]:
                data = os.read(source, 4096)
                if not data or (source == keyboard and QUIT in data):
                    return
                if source == keyboard:
                    os.write(port, data.replace(b"\x7f", b"\b"))
                else:
                    os.write(screen, data.replace(b"\b", b"\b \b"))
    finally:
        termios.tcsetattr(keyboard, termios.TCSADRAIN, settings)


def option(command: list[str], name: str) -> str | None:
    return command[command.index(name) + 1] if name in command else None


def install(installer: Path, folder: Path, speed: str | None):
    """Runs the installer with its progress on the screen. Its backups and logs stay in DIR/wzk, and
    a stamp there keeps a rerun from repeating it."""
    work = folder / "wzk"
    work.mkdir(exist_ok=True)
    stamp = work / "installed"
    digest = hashlib.sha256(installer.read_bytes()).hexdigest()
    if stamp.exists() and stamp.read_text() == digest:
        return
    say(f"Installing {installer.name}...")
    environment = os.environ | ({"RK_CLOCK_SPEED": speed} if speed else {})

    def run(*options) -> int:
        return subprocess.run([installer, "wzk", f"port={folder / 'ports/diag'}", "timeout=60000",
                               *options], cwd=work, env=environment, stdin=subprocess.DEVNULL,
                              stdout=sys.stderr).returncode

    status = run()
    # Backups without a stamp: an earlier run was cut, perhaps in the download, which leaves the
    # module waiting in download mode. As docs/installer.md says, the emergency installation with
    # the backups' IMEI mends that; a module that runs refuses it and stays as it is.
    backups = sorted(work.glob("*_imei_backup.bin"), key=lambda path: path.stat().st_mtime)
    if status != 0 and backups:
        imei = backups[-1].name.removesuffix("_imei_backup.bin")
        say(f"Installing again, in an emergency, with the backups of {imei}...")
        status = run("emergency=1", f"IMEI={imei}")
    if status != 0:
        sys.exit(f"The installation failed; its log is in {work}.")
    stamp.write_text(digest)


def main(command: list[str]):
    installer = option(command, "--install")
    if installer:
        at = command.index("--install")
        del command[at:at + 2]
    # These end the module too, as Ctrl-C does.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    folder = Path(option(command, "--dir")).resolve()
    ports = folder / "ports"
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE) as module:
        try:
            greeting = module.stdout.readline()
            if b"ready" not in greeting:  # It has failed, or was asked for its help.
                sys.stdout.buffer.write(greeting + module.stdout.read())
                sys.exit(module.wait())
            say("The other ports:")
            for name in ("usb0", "usb1", "tty1", "diag"):
                say(f"  {ports / name}")
            if installer:
                install(Path(installer).resolve(), folder, option(command, "--speed"))
            say("Booting...")
            port = os.open(ports / "tty0", os.O_RDWR | os.O_NOCTTY)
            wait_for_commands(port)
            converse(port) if sys.stdin.isatty() else run_script(port)
        except KeyboardInterrupt:
            pass
        finally:
            module.terminate()


if __name__ == "__main__":
    main(sys.argv[1:])
