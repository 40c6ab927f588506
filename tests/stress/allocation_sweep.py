"""Fails each allocation of a main path in turn, and checks that the module answers errors and
carries on: no crash, no sanitizer report, no port that stops answering. Run by hand, best against
the sanitize build, as tests/stress/allocation_sweep.py BUILD [PATH...]; it prints each path's
number of allocations and what went wrong."""

import argparse
import json
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from virtual_module import Module  # noqa: E402
from waiting import accepts, wait_until  # noqa: E402

SPEED = 10
# A path with more allocations than this is cut off, and said so.
MOST_ALLOCATIONS = 400
# Real seconds for a program to run its checks, which a failed allocation may stop half-way.
PROGRAM_PATIENCE = 20
ROOT = Path(__file__).resolve().parents[2]
# Where tests/programs/tls_exchange.c finds its server: at the address of cid 9, which is this
# module's own, so that the fixed port is free.
TLS_HOST, TLS_PORT = 9, 4433
NTP_REPLY = struct.Struct("!B39xII")  # 48 bytes, the transmit time last
NTP_EPOCH_OFFSET = 2208988800
NTP_FRACTION = 1 << 31  # Half a second: a reply without a fraction is refused.
# The state record of the update partition that asks for a check and a start.
CHECK_AND_START = 0xF800
UPDATE_BLOCK = 4096
RESULT_OR_CONNECT = re.compile(rb"\r\n(CONNECT|OK|ERROR|\+CME ERROR: [^\r]*)\r\n")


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
    """A program that works through the file family."""
    run_program(module, "fs_checks")


def run_program(module: Module, name: str, along=None):
    """Starts an uploaded program and waits for the end of its checks; `along` may act on its
    trace meanwhile and says whether it has acted."""
    at = module.at()
    ends = ("CHECKS FINISHED", "the program could not start")
    ended = sum(module.trace().count(end) for end in ends)
    if at.command(f'AT#M2MRUN=4,"{name}.bin"').result != "OK":
        return
    deadline = time.monotonic() + PROGRAM_PATIENCE
    acted = False
    while sum(module.trace().count(end) for end in ends) == ended and time.monotonic() < deadline:
        if along and not acted:
            acted = along(module)
        time.sleep(0.1)
    at.command(f'AT#M2MRUN=3,"{name}.bin"')


def upload_program(module: Module, name="fs_checks"):
    module.at().upload(f"{name}.bin", module.program(name), app=True)
    listed = module.efs / "mod" / "appcfg.ini"
    wait_until(lambda: listed.exists() and f"name={name}.bin" in listed.read_text(), "the list entry")


class NtpPeer:
    """Answers every request on a port of 127.0.0.1 with the host's time."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                request, sender = self._socket.recvfrom(512)
            except OSError:
                return
            if len(request) < 48:
                continue
            seconds = int(time.time()) + NTP_EPOCH_OFFSET
            reply = bytearray(NTP_REPLY.pack(0x24, seconds, NTP_FRACTION))
            reply[1] = 2  # stratum
            reply[24:32] = request[40:48]  # the client's transmit time, as the originate time
            reply[32:40] = reply[40:48]
            self._socket.sendto(bytes(reply), sender)


ntp_peer = None


def with_data_call(module: Module):
    global ntp_peer
    ntp_peer = ntp_peer or NtpPeer()
    module.at().command('AT+CGDCONT=1,"IP","internet"')


def ntp_socket(module: Module):
    """A UDP socket that the AT interpreter opens, uses and closes for one request."""
    module.at().command(f'AT#NTP="127.0.0.1",{ntp_peer.port},0,2')


def program_sockets(module: Module):
    def drop_when_waiting(module: Module) -> bool:
        if module.trace().count("waiting for the drop") <= drops_before:
            return False
        module.control("data drop 2")
        return True
    drops_before = module.trace().count("waiting for the drop")
    run_program(module, "socket_checks", drop_when_waiting)


class TlsPeer:
    """An openssl server that reverses each line, with a certificate that its own CA signs, where
    tests/programs/tls_exchange.c looks for it."""

    def __init__(self, folder: Path, host: str):
        folder.mkdir(parents=True, exist_ok=True)
        self.ca = folder / "ca.pem"
        at = str(folder) + "/"
        for command in [
                ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ca",
                 "-keyout", at + "ca.key", "-out", at + "ca.pem"],
                ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                 "-keyout", at + "server.key", "-out", at + "server.csr"],
                ["x509", "-req", "-days", "2", "-in", at + "server.csr", "-CA", at + "ca.pem",
                 "-CAkey", at + "ca.key", "-CAcreateserial", "-out", at + "server.pem"]]:
            subprocess.run(["openssl", *command], check=True, capture_output=True)
        self._server = subprocess.Popen(
            ["openssl", "s_server", "-quiet", "-rev", "-tls1_2", "-accept", f"{host}:{TLS_PORT}",
             "-cert", at + "server.pem", "-key", at + "server.key"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: accepts(host, TLS_PORT), "the TLS server")

    def stop(self):
        self._server.terminate()
        self._server.wait()


tls_peers = {}


def with_tls_peer(module: Module):
    """The program, its CA, and the server at the address of cid 9 beside cid 1's."""
    upload_program(module, "tls_exchange")
    own = module.control("data address 1").split()[0]
    host = own.rsplit(".", 1)[0] + f".{TLS_HOST}"
    if host not in tls_peers:
        tls_peers[host] = TlsPeer(module.folder.parent / f"tls-{len(tls_peers)}", host)
    (module.efs / "tls").mkdir(exist_ok=True)
    shutil.copy(tls_peers[host].ca, module.efs / "tls" / "ca.pem")


def program_tls(module: Module):
    run_program(module, "tls_exchange")


SECURE_FILE, SECURE_ITEM = 1, 30
# AES-256 key of tests/programs/secure_slot_checks.c, stored as key material.
SECURE_KEY = bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
PARSER_WRITE = 9


def with_stored_key(module: Module):
    upload_program(module, "secure_slot_checks")
    (module.efs / "secw_data").write_bytes(SECURE_KEY)
    flags = b"NT".hex()
    wait_until(lambda: module.control(
        f"apps-parser {PARSER_WRITE} {SECURE_FILE} {SECURE_ITEM} {len(SECURE_KEY)} {flags}")
        .split()[0] == "0", "the stored key")


def program_secure_storage(module: Module):
    run_program(module, "secure_slot_checks")


def update_package(folder: Path) -> bytes:
    if (folder / "package.bin").exists():
        return (folder / "package.bin").read_bytes()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "big.bin").write_bytes(bytes(range(256)) * 40)
    (folder / "manifest.json").write_text(json.dumps({"phases": [{"agent": "files", "entries": [
        {"directory": "/mod/", "name": "big.bin", "content": "big.bin"}]}]}))
    subprocess.run([sys.executable, ROOT / "tools" / "make_update_package.py",
                    folder / "manifest.json", folder / "package.bin"], check=True)
    return (folder / "package.bin").read_bytes()


def otaupw_upload(module: Module):
    """The package over the AT port into the update partition, as a host sends it."""
    package = update_package(module.folder.parent / "package")
    at = module.at()
    at.send("AT#OTAUPW=1")
    if at.expect(RESULT_OR_CONNECT)[1] != b"CONNECT":
        return  # Refused, which a failed allocation may well give.
    at.write(package)
    # A mark for each block written, unless a failed write ends the upload early.
    marks = b"#" * (len(package) // UPDATE_BLOCK)
    if at.expect(re.escape(marks) + b"|" + RESULT_OR_CONNECT.pattern)[0] != marks:
        return
    module.advance(2)  # The pause before the escape, on the module's clock.
    at.write("+++")
    at.answer()


def state_record(state: int) -> bytes:
    fields = struct.pack("<8H", state, state ^ 0xFFFF, 0, 3, 0xFFFF, 0xFFFF, 0, 0xFFFF)
    return fields + b"\xff" * (244 - len(fields)) + b"higi"


def package_check(module: Module):
    """The check and the start of a planted package, in the boot that follows a power cut."""
    module.control("power cut")
    package = update_package(module.folder.parent / "package")
    with module.partition("Cache_QDSP").open("ab") as partition:
        partition.truncate(0)
        partition.write(package)
    module.partition("T_FOTA_STAT").write_bytes(state_record(CHECK_AND_START))
    boots = module.boots
    module.control("power on")
    module.wait_for_restart(boots)


def nothing(module: Module):
    pass


# Each path: what a fresh module needs first, and the path itself.
PATHS = {
    "at": (nothing, at_commands),
    "files": (nothing, file_upload),
    "program": (upload_program, program_run),
    "ntp-socket": (with_data_call, ntp_socket),
    "program-sockets": (lambda module: upload_program(module, "socket_checks"), program_sockets),
    "program-tls": (with_tls_peer, program_tls),
    "program-secure-storage": (with_stored_key, program_secure_storage),
    "otaupw": (nothing, otaupw_upload),
    "package-check": (nothing, package_check),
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
        for peers in tls_peers.values():
            peers.stop()
    print(*findings, sep="\n")
    if not findings:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if findings else 0)


if __name__ == "__main__":
    main()
