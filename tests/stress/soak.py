#!/usr/bin/env python3
"""A week of one module's time, on a seeded random schedule: AT commands on every AT port, a server's
reads, writes and observations of the registered agent, incoming SMS (command SMS, pushes, strangers'
texts and broken PDUs) that a host reads and deletes, dropped data contexts and restarts of a
customer program.

Run by hand, as tests/stress/soak.py BUILD [--days N | --hours N] [--seed N] [--events N]. The
module's clock is let forward a second at a time, as in tests/bench/lwm2m_agents_day.py, and the
server's own requests are answered before it moves on. OsHeap is read at the end of each simulated
hour, without observations and after a few quiet steps; the report gives the first day's level
against the last, and every port that stopped answering, request left unanswered, sanitizer report
or crash. It ends with status 1 after any finding.
"""

import argparse
import itertools
import random
import shutil
import statistics
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from command_sms import command_sms, deliver_pdu, module_key  # noqa: E402
from test_lwm2m_agents import configure  # noqa: E402
from test_lwm2m_peers import post  # noqa: E402
from udp_relay import Relay  # noqa: E402
from virtual_module import ControlError, Module  # noqa: E402
from waiting import wait_until  # noqa: E402

DAYS = 7
HOUR_SECONDS = 3600
HOURS_PER_DAY = 24
# Well inside the 2 s after which the client sends a request again.
STEP_SECONDS = 1
# The last steps of an hour, in which nothing is started and OsHeap is read.
QUIET_STEPS = 5
# Events an hour, on average; each kind has its weight below.
EVENTS_PER_HOUR = 12
AT_PORTS = ("tty0", "usb0", "usb1")
PROGRAM = "notes"
PUSH_SENDER = "+393331234567"
STRANGER = "+441234567890"
OTHER_IMEI = "356938035643800"
# Real seconds for a request of the server to be answered: the clock runs meanwhile.
ANSWER_PATIENCE = 30

# ---- CoAP, as much of it as the server speaks

CON, NON, ACK, RST = range(4)
GET, POST, PUT, DELETE = 1, 2, 3, 4
EMPTY, CREATED, DELETED, CHANGED, CONTENT, NOT_FOUND = 0, 0x41, 0x42, 0x44, 0x45, 0x84
SERVER_ERRORS = 0xA0
OBSERVE, URI_PATH, CONTENT_FORMAT, URI_QUERY, ACCEPT = 6, 11, 12, 15, 17
TEXT, TLV = 0, 11542


def option_bytes(number_delta: int, value: bytes) -> bytes:
    """One option; deltas and lengths of 13 and more take extended bytes."""
    def nibble(field):
        return (field, b"") if field < 13 else (13, bytes([field - 13]))
    delta, delta_extra = nibble(number_delta)
    length, length_extra = nibble(len(value))
    return bytes([delta << 4 | length]) + delta_extra + length_extra + value


def uint_value(number: int) -> bytes:
    return number.to_bytes((number.bit_length() + 7) // 8, "big")


def request(code: int, message_id: int, token: bytes, path: str, observe=None, query=(),
            content_format=None, accept=None, payload=b"") -> bytes:
    options = []
    if observe is not None:
        options.append((OBSERVE, uint_value(observe)))
    options += [(URI_PATH, part.encode()) for part in path.strip("/").split("/")]
    if content_format is not None:
        options.append((CONTENT_FORMAT, uint_value(content_format)))
    options += [(URI_QUERY, item.encode()) for item in query]
    if accept is not None:
        options.append((ACCEPT, uint_value(accept)))
    encoded, previous = b"", 0
    for number, value in options:
        encoded += option_bytes(number - previous, value)
        previous = number
    header = struct.pack("!BBH", 0x40 | len(token), code, message_id) + token
    return header + encoded + (b"\xff" + payload if payload else b"")


def acknowledgement(code: int, message_id: bytes, kind=ACK) -> bytes:
    return bytes([0x40 | kind << 4, code]) + message_id


def code_text(code: int) -> str:
    return f"{code >> 5}.{code & 31:02d}"


class Server:
    """Answers Register, Update and De-register at once, acknowledges notifications, and asks the
    client what the schedule says, one request at a time and waiting for its answer."""

    def __init__(self):
        self.relay = Relay()
        self.relay.from_client = self._from_client
        self._lock = threading.Lock()
        self._ids = itertools.count(0x7000)
        self._tokens = itertools.count(1)
        self._pending = {}  # message id -> the answer, once it came
        self.registers = self.updates = self.deregisters = 0
        self.forget, self.forgotten = False, 0
        self.notifications = {}  # token -> count, of the open observations
        self.notified = 0
        self.strays = []

    def _from_client(self, datagram: bytes):
        if len(datagram) < 4:
            self.strays.append(datagram)
            return
        kind, code, message_id = datagram[0] >> 4 & 3, datagram[1], datagram[2:4]
        token = datagram[4:4 + (datagram[0] & 0x0F)]
        if kind == CON and code == POST:
            if b"ep=" in datagram:
                self.registers += 1
                self.relay.to_client(acknowledgement(CREATED, message_id) + b"\x82rd\x02id")
            elif self.forget:
                # As after the server's own restart: the client must register again.
                self.forget = False
                self.forgotten += 1
                self.relay.to_client(acknowledgement(NOT_FOUND, message_id))
            else:
                self.updates += 1
                self.relay.to_client(acknowledgement(CHANGED, message_id))
        elif kind == CON and code == DELETE:  # a De-register
            self.deregisters += 1
            self.relay.to_client(acknowledgement(DELETED, message_id))
        elif kind in (CON, NON) and code == CONTENT:
            with self._lock:
                known = token in self.notifications
                if known:
                    self.notifications[token] += 1
                    self.notified += 1
            if kind == CON:
                # An observation that the server gave up is reset, as a server does.
                self.relay.to_client(acknowledgement(EMPTY, message_id, ACK if known else RST))
        elif kind == ACK:
            with self._lock:
                number = int.from_bytes(message_id, "big")
                if number in self._pending:
                    self._pending[number] = datagram
        elif kind != RST:
            self.strays.append(datagram)

    def ask(self, code: int, path: str, **options) -> bytes | None:
        """The answer to a confirmable request, or None without one."""
        number = next(self._ids) & 0xFFFF
        token = options.pop("token", None) or next(self._tokens).to_bytes(2, "big")
        with self._lock:
            self._pending[number] = None
        self.relay.to_client(request(code, number, token, path, **options))
        end = time.monotonic() + ANSWER_PATIENCE
        while time.monotonic() < end:
            with self._lock:
                answer = self._pending[number]
            if answer is not None:
                with self._lock:
                    del self._pending[number]
                return answer
            time.sleep(0.01)
        with self._lock:
            del self._pending[number]
        return None

    def observe(self, path: str) -> tuple[bytes, bytes | None]:
        token = b"ob" + next(self._tokens).to_bytes(2, "big")
        with self._lock:
            self.notifications[token] = 0
        return token, self.ask(GET, path, observe=0, accept=TEXT, token=token)

    def cancel(self, token: bytes, path: str) -> bytes | None:
        with self._lock:
            self.notifications.pop(token, None)
        return self.ask(GET, path, observe=1, accept=TEXT, token=token)

    def forget_observations(self):
        with self._lock:
            self.notifications.clear()

    def close(self):
        self.relay.close()


# ---- What the schedule does

# Lines for the AT ports; their answers need only be final results.
AT_LINES = [
    "AT", "ATI", "AT+CGSN", "AT+CSQ", "AT+CREG?", "AT+CGDCONT?", "AT#TID",
    "AT#M2MLIST=/", 'AT#M2MREAD="/none"', "AT#LWM2MSTAT?", "AT#LWM2MMON?", "AT#LWM2MGETSTAT?",
    "AT+NOSUCH", "AT#M2MRUN?", "ATE1", "AT" + "Z" * 300, 'AT#M2MWRITE="/',
]
READS = [("/3/0", TLV), ("/3/0/0", TEXT), ("/3/0/13", TEXT), ("/4/0", TLV), ("/1/1", TLV),
         ("/4/0/2", TEXT), ("/9999/0", TEXT), ("/3/0/99", TEXT)]
# What a server writes: a lifetime, which changes the time between Updates, an attribute of an
# observed resource, and the Device's UTC offset.
WRITES = [
    ("PUT /1/1/1", "/1/1/1",
     lambda chance: {"content_format": TEXT, "payload": str(chance.choice([120, 300, 600])).encode()}),
    ("write attributes /4/0/2", "/4/0/2", lambda chance: {"query": [f"pmax={chance.choice([60, 600])}"]}),
    ("PUT /3/0/14", "/3/0/14", lambda chance: {"content_format": TEXT, "payload": b"+01:00"}),
]
OBSERVED = ["/4/0/2", "/3/0/13", "/3/0/9"]


class Soak:
    def __init__(self, build: Path, folder: Path, seed: int, events_per_hour=EVENTS_PER_HOUR):
        self.random = random.Random(seed)
        self.events_per_hour = events_per_hour
        self.server = Server()
        self.module = Module(build, folder / "module")
        self.findings = []
        self.counts = {}
        self.answers = {}
        self.observations = {}  # token -> path
        self.heap = []
        self.cid = None
        self.imei = self.key = None
        self.boots = 0
        self.refused_sms = 0
        self.read_sms = 0
        self.daily_updates = []
        self.elapsed = 0.0

    # ---- Set-up

    def start(self):
        configure(self.module, f"coap://127.0.0.1:{self.server.relay.port}",
                  ["[SECURITY_OBJECT]", f"DM_SERVER_SMS_NUM={PUSH_SENDER}"])
        self.module.install_program(PROGRAM)
        self.module.start()
        wait_until(lambda: "Client status REGISTERED" in self.module.boot_trace(), "the Register")
        self.module.at().wait_for_command("#NOTE")
        self.cid = self.module.control("data calls").split()[0]
        self.imei, self.key = module_key(self.module)
        self.boots = self.module.boots
        for port in AT_PORTS:
            self.module.at(port).synchronise()

    # ---- Events

    def at_traffic(self):
        port = self.random.choice(AT_PORTS)
        lines = self.random.sample(AT_LINES, 3)
        if port == "tty0":
            lines.append(f'AT#NOTE="{self.random.randrange(1000)}"')
        at = self.module.at(port)
        for line in lines:
            try:
                at.command(line)
            except AssertionError:
                self.finding(f"{port} gave no result to {line[:40]!r}")
                self.resynchronise(port)
                return

    def resynchronise(self, port: str):
        try:
            self.module.at(port).synchronise()
        except AssertionError:
            self.finding(f"{port} stopped answering")

    def server_read(self):
        path, accept = self.random.choice(READS)
        self.note_answer(f"GET {path}", self.server.ask(GET, path, accept=accept))

    def server_write(self):
        what, path, options = self.random.choice(WRITES)
        self.note_answer(what, self.server.ask(PUT, path, **options(self.random)))

    def server_observe(self):
        """Observes a path, or cancels its observation: at most one each, so that what the client
        holds for them stays bounded."""
        path = self.random.choice(OBSERVED)
        observing = [token for token, observed in self.observations.items() if observed == path]
        if observing:
            del self.observations[observing[0]]
            self.note_answer(f"cancel {path}", self.server.cancel(observing[0], path))
            return
        token, answer = self.server.observe(path)
        self.note_answer(f"observe {path}", answer)
        if answer is not None and answer[1] == CONTENT:
            self.observations[token] = path

    def server_forgets(self):
        """The server restarts: it refuses the next Update and resets the notifications of the
        observations that it had."""
        self.server.forget = True
        self.server.forget_observations()
        self.observations.clear()

    def network_change(self):
        power = self.random.randrange(-110, -60)
        self.module.control(f"network set lte power={power} quality={self.random.randrange(-20, -3)}")

    def sms(self):
        imei, key = self.imei, self.key
        kinds = [
            lambda: self.deliver_text(command_sms(key, imei, "F01", f"{imei},99.00.000,")),
            lambda: self.deliver_text(command_sms(key, imei, "F01", f"{imei},99.00.000,")[:-1]),
            lambda: self.deliver_text(command_sms(key, OTHER_IMEI, "F01", f"{OTHER_IMEI},99.00.000,")),
            lambda: self.deliver_text("hello from a stranger", STRANGER),
            lambda: self.deliver(deliver_pdu(PUSH_SENDER, data=post("1", "1", "8"))),
            lambda: self.deliver(deliver_pdu(STRANGER, data=post("1", "1", "8"))),
            lambda: self.deliver("00"),
            lambda: self.deliver(deliver_pdu(STRANGER, text="x")[:-4]),
        ]
        self.random.choice(kinds)()

    def deliver_text(self, text: str, sender=PUSH_SENDER):
        self.deliver(deliver_pdu(sender, text=text))

    def deliver(self, pdu: str):
        """What is no command stays in the SIM for the host. Were it not deleted, the SIM would
        fill in a few days, and the network then keep the messages to itself."""
        try:
            self.module.control(f"sms deliver {pdu}")
        except ControlError as error:
            if not str(error).endswith(": full"):
                raise
            self.refused_sms += 1

    def host_reads_sms(self):
        """Lists every message, which makes them read, and deletes what it has read; what came
        meanwhile is unread and waits for the next time."""
        port = self.random.choice(AT_PORTS)
        at = self.module.at(port)
        for line in ("AT+CMGF=0", "AT+CMGL=4", "AT+CMGD=0,1"):
            try:
                answer = at.command(line)
            except AssertionError:
                self.finding(f"{port} gave no result to {line}")
                self.resynchronise(port)
                return
            if answer.result != "OK":
                self.finding(f"{line}: {answer.result}")
                return
            if line.startswith("AT+CMGL"):
                self.read_sms += sum(head.startswith("+CMGL:") for head in answer.lines)

    def drop_context(self):
        try:
            self.module.control(f"data drop {self.cid}")
        except ControlError:
            pass  # It is down already, and on its way back.

    def program_restart(self):
        at = self.module.at()
        if at.command(f'AT#M2MRUN=3,"{PROGRAM}.bin"').result != "OK":
            self.finding("the program would not stop")
        if at.command(f'AT#M2MRUN=4,"{PROGRAM}.bin"').result != "OK":
            self.finding("the program would not start again")
            return
        try:
            at.wait_for_command("#NOTE")
        except AssertionError:
            self.finding("the restarted program's command never came")

    EVENTS = [(at_traffic, 5), (server_read, 3), (server_write, 1), (server_observe, 2),
              (server_forgets, 0.3), (network_change, 1), (sms, 2), (host_reads_sms, 1),
              (drop_context, 1), (program_restart, 1)]

    # ---- Bookkeeping

    def finding(self, text: str):
        hour = len(self.heap)
        print(f"hour {hour}: {text}", flush=True)
        self.findings.append(f"hour {hour}: {text}")

    def note_answer(self, what: str, answer: bytes | None):
        code = "no answer" if answer is None else code_text(answer[1])
        self.answers.setdefault(what, {}).setdefault(code, 0)
        self.answers[what][code] += 1
        if answer is None or answer[1] >= SERVER_ERRORS:
            self.finding(f"{what}: {code}")

    def step(self):
        self.module.advance(STEP_SECONDS)

    def hour(self):
        events = sorted(self.random.randrange(HOUR_SECONDS - QUIET_STEPS - 1)
                        for _ in range(self.random.randrange(2 * self.events_per_hour + 1)))
        for second in range(0, HOUR_SECONDS - QUIET_STEPS * STEP_SECONDS, STEP_SECONDS):
            while events and events[0] <= second:
                events.pop(0)
                handler = self.random.choices([e for e, _ in self.EVENTS], [w for _, w in self.EVENTS])[0]
                self.counts[handler.__name__] = self.counts.get(handler.__name__, 0) + 1
                handler(self)
            self.step()
        self.heap.append(self.settled_level())
        self.check_health()

    def check_health(self):
        complaints = self.module.complaints()
        if complaints:
            self.finding("rk520 complained: " + complaints.strip().splitlines()[0])
            raise SystemExit(self.report())
        state, boots = self.module.control("power state").split()[:2]
        if state != "on" or int(boots) != self.boots:
            self.finding(f"the module is {state} after {boots} power-ons")
            raise SystemExit(self.report())

    def day_end(self):
        for port in AT_PORTS:
            self.resynchronise(port)
        self.note_answer("GET /3/0/0", self.server.ask(GET, "/3/0/0", accept=TEXT))

    def settled_level(self) -> int:
        """OsHeap without observations, which an hour may end with in any number, even some that
        the server forgot: each path is observed once more, which replaces what the client kept for
        it, and then cancelled. An exchange in flight holds memory for a moment: the level is the
        least of a few quiet steps."""
        self.observations.clear()
        for path in OBSERVED:
            token, answer = self.server.observe(path)
            self.note_answer(f"observe {path}", answer)
            self.note_answer(f"cancel {path}", self.server.cancel(token, path))
        quiet = []
        for _ in range(QUIET_STEPS):
            self.step()
            quiet.append(int(self.module.control("heap")))
        return min(quiet)

    def run(self, hours: int):
        started = time.monotonic()
        for hour in range(1, hours + 1):
            self.hour()
            if hour % HOURS_PER_DAY and hour != hours:
                continue
            self.day_end()
            self.daily_updates.append(self.server.updates - sum(self.daily_updates))
            levels = self.heap[-((hour - 1) % HOURS_PER_DAY + 1):]
            print(f"hour {hour}: {time.monotonic() - started:.0f} s, OsHeap {min(levels)}..{max(levels)}, "
                  f"Registers {self.server.registers}, Updates {self.server.updates}", flush=True)
        self.elapsed = time.monotonic() - started

    def report(self) -> int:
        days = [self.heap[i:i + HOURS_PER_DAY] for i in range(0, len(self.heap), HOURS_PER_DAY)]
        print(f"figure: {len(self.heap)} simulated hours in {self.elapsed:.0f} s real time")
        print(f"figure: events {dict(sorted(self.counts.items()))}")
        print(f"figure: Registers {self.server.registers}, Updates {self.server.updates}, "
              f"De-registers {self.server.deregisters}, Updates refused {self.server.forgotten}, "
              f"notifications {self.server.notified}, "
              f"Updates each day {self.daily_updates}")
        try:
            print(f"figure: SMS kept in the SIM: {len(self.module.control('sms store uim').split())}, "
                  f"read and deleted by the host: {self.read_sms}, "
                  f"refused by a full SIM: {self.refused_sms}")
        except ControlError as error:
            print(f"figure: no SMS store: {error}")
        print(f"figure: answers {self.answers}")
        print(f"figure: OsHeap after each hour: {self.heap}")
        if days:
            first, middle, last = days[0], days[len(days) // 2], days[-1]
            medians = [statistics.median_low(day) for day in days]
            print(f"figure: OsHeap, the median of each day: {medians}")
            print(f"figure: OsHeap, first day {min(first)}..{max(first)}, last day {min(last)}..{max(last)}: "
                  f"{medians[-1] - medians[0]:+} bytes from median to median")
            # What is open at the hour's end (a program's start, attributes, a lifetime, a message
            # in the SMS manager's hands) moves the level within a day, and what is kept at its
            # highest yet rises for a few days; a leak goes on rising through the second half.
            level = "met" if medians[-1] <= max(middle) else "MISSED"
            print(f"goal: OsHeap ends level: last day's median {medians[-1]} against the middle day's "
                  f"{min(middle)}..{max(middle)} bytes: {level}")
            if level != "met":
                self.findings.append("OsHeap grew")
        if self.server.registers < 1 + self.server.forgotten:
            self.findings.append(f"{self.server.forgotten} Updates refused, but only "
                                 f"{self.server.registers - 1} Registers again")
        if self.refused_sms:
            self.findings.append(f"the SIM was full for {self.refused_sms} SMS")
        if self.daily_updates and not self.daily_updates[-1]:
            self.findings.append("no Update on the last day")
        if self.server.strays:
            self.findings.append(f"{len(self.server.strays)} datagrams that the server did not expect")
        print(*self.findings, sep="\n")
        return 1 if self.findings else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--days", type=int, default=DAYS)
    parser.add_argument("--hours", type=int, help="in place of whole days, for a short run")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--events", type=int, default=EVENTS_PER_HOUR, help="an hour, on average")
    arguments = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="soak-"))
    soak = Soak(arguments.build.resolve(), folder, arguments.seed, arguments.events)
    status = 1
    try:
        soak.start()
        soak.run(arguments.hours or arguments.days * HOURS_PER_DAY)
        status = soak.report()
    finally:
        soak.module.stop()
        soak.server.close()
        if status == 0:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print(f"the module's folder: {folder}")
    sys.exit(status)


if __name__ == "__main__":
    main()
