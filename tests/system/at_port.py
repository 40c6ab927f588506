"""A host on one of the module's AT ports.

    port = module.at()                       # or module.at("usb0")
    assert port.ok("AT+IFC?") == ["+IFC: 0,0"]
    assert port.command("AT+NOPE").result == "ERROR"
    port.wait_for_notice("#NTP: (.*)")
    port.upload("/mod/app.bin", program, app=True)
"""

import os
import re
import select
import time
from pathlib import Path
from typing import NamedTuple

from waiting import PATIENCE

RESULT = re.compile(
    rb"(?:^|\n)(OK|ERROR|NO CARRIER|CONNECT[^\r\n]*|\+CM[ES] ERROR: [^\r\n]*)\r\n")
UPLOAD_PROMPT = b"\r\n>>>\r\n"


class Answer(NamedTuple):
    lines: list[str]  # Without the echo, the result and empty lines.
    result: str


def _bytes(data: str | bytes) -> bytes:
    return data.encode("latin-1") if isinstance(data, str) else data


def _lines(data: bytes) -> list[str]:
    return [line for line in re.split(r"[\r\n]+", data.decode("latin-1")) if line]


class AtPort:
    def __init__(self, port: Path | int):
        """Opens a path, or takes over a descriptor."""
        self._fd = port if isinstance(port, int) else os.open(port, os.O_RDWR | os.O_NOCTTY)
        os.set_blocking(self._fd, False)
        self._input = b""
        self._sent = None
        self.notices: list[str] = []  # Lines that came between commands.

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
        self._fd = None

    # ---- Bytes

    def write(self, data: str | bytes):
        """Keeps reading meanwhile, so that the echo cannot hold the module up."""
        rest = memoryview(_bytes(data))
        while rest:
            readable, writable, _ = select.select([self._fd], [self._fd], [], PATIENCE)
            assert readable or writable, "the port takes no more"
            if readable:
                self._receive(0)
            if writable:
                try:
                    rest = rest[os.write(self._fd, rest):]
                except BlockingIOError:
                    pass

    def _receive(self, patience: float) -> bool:
        if not select.select([self._fd], [], [], max(patience, 0))[0]:
            return False
        self._input += os.read(self._fd, 65536)
        return True

    def _search(self, pattern: re.Pattern, patience: float) -> re.Match | None:
        end = time.monotonic() + patience
        while not (match := pattern.search(self._input)):
            if not self._receive(end - time.monotonic()):
                return None
        self._input = self._input[match.end():]
        return match

    def expect(self, pattern: bytes | re.Pattern) -> re.Match:
        """Consumes input up to the end of a regular expression's first match."""
        match = self._search(re.compile(pattern), PATIENCE)
        assert match, f"gave up waiting for {pattern!r} after {self._input[-300:]!r}"
        return match

    def read_until(self, end: str | bytes) -> bytes:
        match = self.expect(re.escape(_bytes(end)))
        return match.string[:match.end()]

    def read(self, count: int) -> bytes:
        return self.expect(b"(?s)^.{%d}" % count)[0]

    def take_pending(self) -> bytes:
        """What has arrived and is not consumed yet. It does not wait."""
        while self._receive(0):
            pass
        pending, self._input = self._input, b""
        return pending

    # ---- Commands

    def send(self, line: str):
        """Starts a command; answer() ends it."""
        while self._receive(0):
            pass
        complete, end, self._input = self._input.rpartition(b"\r\n")
        self.notices += _lines(complete + end)
        self._sent = line
        self.write(line + "\r")

    def answer(self) -> Answer:
        match = self.expect(RESULT)
        lines = _lines(match.string[:match.start()])
        if self._sent in lines:
            echo = lines.index(self._sent)
            self.notices += lines[:echo]
            lines = lines[echo + 1:]
        return Answer(lines, match[1].decode("latin-1"))

    def command(self, line: str) -> Answer:
        self.send(line)
        return self.answer()

    def ok(self, line: str) -> list[str]:
        """The response of a command that must succeed."""
        answer = self.command(line)
        assert answer.result == "OK", f"{line}: {answer}"
        return answer.lines

    def wait_for_notice(self, pattern: str) -> re.Match:
        """Takes the first unsolicited line that starts with a match, of the past or to come."""
        while True:
            for index, line in enumerate(self.notices):
                if match := re.match(pattern, line):
                    del self.notices[index]
                    return match
            self.notices += _lines(self.read_until("\r\n"))

    def synchronise(self) -> "AtPort":
        """Ends any line under way, and drops all that the module still had to say."""
        end = time.monotonic() + PATIENCE
        answer = re.compile(rb"\+IFC: \(0,2\),\(0,2\)\r\n\r\nOK\r\n")
        for attempt in range(1, PATIENCE):
            self.write("\rAT+IFC=?\r" if attempt % 2 == 0 else "AT+IFC=?\r")
            if self._search(answer, 0.25 * attempt):
                break
            assert time.monotonic() < end, f"the port does not answer: {self._input[-300:]!r}"
        # An earlier attempt may have been slow and not lost.
        while attempt > 1 and self._search(answer, 0.25 * attempt):
            pass
        self.take_pending()
        return self

    def wait_for_command(self, name: str) -> "AtPort":
        """Waits until the firmware has registered a command, such as "#M2MWRITE"."""
        end = time.monotonic() + PATIENCE
        while self.command(f"AT{name}=?").result != "OK":
            assert time.monotonic() < end, f"gave up waiting for {name}"
            time.sleep(0.05)
        return self

    # ---- Files

    def begin_upload(self, name: str, size: int, app=False):
        """Returns at the prompt."""
        self.send(f'AT#M2MWRITE="{name}",{size}' + (",1" if app else ""))
        match = self.expect(re.escape(UPLOAD_PROMPT) + b"|" + RESULT.pattern)
        assert match[0] == UPLOAD_PROMPT, f"{name} was refused"

    def upload(self, name: str, content: bytes, app=False):
        self.begin_upload(name, len(content), app)
        self.write(content)
        assert self.answer().result == "OK"
