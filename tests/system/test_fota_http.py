"""Update packages downloaded over HTTP and HTTPS by a customer program, from servers on loopback:
a Python HTTP server and `openssl s_server -WWW`. What is damaged on the way is refused before any
target changes."""

import datetime
import re
import subprocess
import time
import sys
from pathlib import Path

import pytest

from ntp_liar import NtpLiar
from test_fota import ANNOUNCEMENT, make_package, upload
from waiting import wait_until

ROOT = Path(__file__).resolve().parents[2]
HTTP_PEER = ROOT / "tests/support/network/http_peer.py"
CERTIFICATE_FILE = "nv/item_files/varlo/ssl_cert/DigiCertGlobalRootCA.crt"
NOTE = b"from a download\n"
HEADER_SIZE = 446  # What the package header's own check covers; the digest covers the rest.
YEAR = 365 * 24 * 3600
GPS_EPOCH = 315964800  # The calendar's start, in seconds since 1970: a calendar never set.


class Server:
    """A process that serves the files of `root`, ended with the test."""

    def __init__(self, command, log, cwd=None):
        self.log = log
        with log.open("wb") as output:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=output, cwd=cwd)

    def stop(self):
        self.process.kill()
        self.process.wait()


def start_http_server(folder: Path) -> tuple[Server, int]:
    server = Server([sys.executable, HTTP_PEER, "--root", folder / "www", "--log", folder / "requests"],
                    folder / "http.log")
    return server, int(server.process.stdout.readline())


def start_s_server(folder: Path, certificate="server") -> tuple[Server, int]:
    """It serves the files of the folder's www with the certificate of that name, and tells the port
    it was given."""
    log = folder / f"s_server_{certificate}.log"
    server = Server(["openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0",
                     "-cert", folder / f"{certificate}.pem", "-key", folder / f"{certificate}.key"],
                    log, cwd=folder / "www")
    for line in server.process.stdout:  # Other news may come first.
        if found := re.search(rb"ACCEPT 127\.0\.0\.1:(\d+)", line):
            return server, int(found.group(1))
    pytest.fail(log.read_text())


# The test CA signs what it is given, with the dates it is told.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = ca.srl
default_md = sha256
policy = names
unique_subject = no
[names]
commonName = supplied
"""
EXPIRED_IN_2021 = ("-startdate", "20200101000000Z", "-enddate", "20210101000000Z")


def valid_for_30_days() -> tuple[str, ...]:
    """From a day back, so that a calendar a moment behind the host's does not find it early."""
    yesterday = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)
    return ("-startdate", yesterday.strftime("%Y%m%d%H%M%SZ"), "-days", "30")


def openssl(folder: Path, *arguments):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=folder)


def make_certificates(folder: Path):
    """A CA of the test's own, and a certificate for "localhost" that it signs."""
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "30", "-subj", "/CN=Test CA")
    (folder / "ca.cnf").write_text(CA_CONFIG)
    (folder / "index.txt").write_text("")
    (folder / "ca.srl").write_text("01\n")
    sign_certificate(folder, "server", "localhost")


def sign_certificate(folder: Path, name: str, host: str, dates=None):
    """NAME.pem and NAME.key: a certificate for `host` that the test's CA signs."""
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={host}")
    (folder / f"{name}.ext").write_text(f"subjectAltName=DNS:{host}\n")
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-notext",
            "-in", f"{name}.csr", "-out", f"{name}.pem", "-extfile", f"{name}.ext",
            *(dates or valid_for_30_days()))


def state_is_idle(module) -> bool:
    """A partition has no file until something is written into it."""
    record = module.partition("T_FOTA_STAT")
    return not record.exists() or record.read_bytes()[:2] == b"\xff\xff"


@pytest.fixture
def bench(new_module, tmp_path):
    """A module running the download program, and the files it may fetch."""
    (tmp_path / "www").mkdir()
    make_certificates(tmp_path)
    (tmp_path / "note.txt").write_bytes(NOTE)
    package = make_package(tmp_path, {"phases": [
        {"agent": "files", "entries": [{"directory": "/mod/fota/", "name": "note.txt", "content": "note.txt"}]}]})
    (tmp_path / "www/package.bin").write_bytes(package)
    servers = []

    class Bench:
        folder = tmp_path
        module = new_module().install_program("fota_download").start().wait_until_booted()
        at = module.at()

        def serve(self, start) -> int:
            server, port = start(tmp_path)
            servers.append(server)
            return port

        def get(self, cid, host, port, path, https=0, verify=0) -> int:
            """The download's result."""
            count = self.module.boot_trace().count("HTTP DOWNLOAD")
            assert self.at.command(f'AT#HTTPGET={cid},"{host}",{port},"{path}",{https},{verify}').result == "OK"
            wait_until(lambda: self.module.boot_trace().count("HTTP DOWNLOAD") > count, "the download's end")
            return int(re.findall(r"HTTP DOWNLOAD (-?\d+)", self.module.boot_trace())[count])

        def check_and_start(self):
            assert self.at.command("AT#FOTACHECK").result == "OK"
            assert self.at.command("AT#FOTAGO").result == "OK"

        def reboot(self):
            self.module.control("power cut")
            self.module.control("power on")

        def assert_unchanged(self):
            """No target was written, and the next boot starts no update."""
            self.reboot()
            self.module.wait_until_booted()
            self.module.wait_for_trace("FOTA DOWNLOAD READY")
            assert not (self.module.efs / "mod/fota/note.txt").exists()
            assert state_is_idle(self.module)

    bench = Bench()
    bench.module.wait_for_trace("FOTA DOWNLOAD READY")
    bench.at.wait_for_command("#HTTPGET")
    yield bench
    for server in servers:
        server.stop()


@pytest.mark.slow
def test_a_package_downloaded_over_http_is_applied_after_a_failing_cid(bench):
    port = bench.serve(start_http_server)
    assert bench.get(2, "127.0.0.1", port, "/package.bin") == 7, "context 2 is down: no route"
    assert bench.get(1, "127.0.0.1", port, "/package.bin") == 0
    assert (bench.folder / "requests").read_text().splitlines()[-1] == f"127.0.0.1:{port} /package.bin"
    bench.check_and_start()
    bench.reboot()
    bench.module.at().expect(ANNOUNCEMENT)
    wait_until(lambda: (bench.module.efs / "mod/fota/note.txt").exists(), "the update's file")
    assert (bench.module.efs / "mod/fota/note.txt").read_bytes() == NOTE


@pytest.mark.slow
def test_https_from_s_server_verifies_against_the_certificate_in_the_file_system(bench):
    port = bench.serve(start_s_server)
    assert bench.get(1, "localhost", port, "/package.bin", https=1, verify=1) == 7, \
        "the built-in root certificate does not know the test's CA"
    assert (bench.module.efs / CERTIFICATE_FILE).stat().st_size == 947
    (bench.module.efs / CERTIFICATE_FILE).write_bytes((bench.folder / "ca.pem").read_bytes())
    assert bench.get(1, "localhost", port, "/package.bin", https=1, verify=1) == 0
    bench.check_and_start()
    bench.reboot()
    bench.module.at().expect(ANNOUNCEMENT)
    wait_until(lambda: (bench.module.efs / "mod/fota/note.txt").exists(), "the update's file")


@pytest.mark.slow
def test_a_verified_download_checks_the_name_and_by_a_set_calendar_the_dates(bench):
    sign_certificate(bench.folder, "other", "other.test")
    sign_certificate(bench.folder, "expired", "localhost", EXPIRED_IN_2021)
    right, wrong_name, expired = (bench.serve(lambda folder, name=name: start_s_server(folder, name))
                                  for name in ("server", "other", "expired"))
    (bench.module.efs / CERTIFICATE_FILE).parent.mkdir(parents=True, exist_ok=True)
    (bench.module.efs / CERTIFICATE_FILE).write_bytes((bench.folder / "ca.pem").read_bytes())

    def get(port, verify=1) -> int:
        return bench.get(1, "localhost", port, "/package.bin", https=1, verify=verify)

    assert get(wrong_name) == 7, "the certificate names other.test, not localhost"
    assert get(expired) == 7, "the certificate expired in 2021, by the module's calendar"
    assert get(wrong_name, verify=0) == 0, "a download that asks for no check accepts any server"
    # A calendar that was never set cannot judge the dates; the name is judged all the same.
    bench.module.control(f"calendar {GPS_EPOCH + YEAR}")
    assert get(expired) == 0
    assert get(wrong_name) == 7
    bench.module.control(f"calendar {int(time.time())}")
    assert get(right) == 0
    assert bench.at.command("AT#FOTACHECK").result == "OK"


def sign_for_address(folder: Path, name: str, dates):
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", "/CN=127.0.0.1")
    (folder / f"{name}.ext").write_text("subjectAltName=IP:127.0.0.1\n")
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-notext",
            "-in", f"{name}.csr", "-out", f"{name}.pem", "-extfile", f"{name}.ext", *dates)


def hours_from_now(start: float, end: float) -> tuple[str, ...]:
    now = datetime.datetime.now(datetime.timezone.utc)
    return tuple(word for option, hours in (("-startdate", start), ("-enddate", end))
                 for word in (option, (now + datetime.timedelta(hours=hours)).strftime("%Y%m%d%H%M%SZ")))


@pytest.mark.slow
def test_a_verified_download_from_an_address_checks_its_address_and_utc_dates(bench):
    """A server named by its address is judged by the address entries of its certificate, and its
    dates in UTC by a calendar that keeps the time of a zone five hours behind."""
    folder = bench.folder
    sign_for_address(folder, "address", valid_for_30_days())
    sign_for_address(folder, "recent", hours_from_now(-1, 30 * 24))
    sign_for_address(folder, "expired", hours_from_now(-30 * 24, -3))
    by_address, by_name, recent, expired = (
        bench.serve(lambda folder, name=name: start_s_server(folder, name))
        for name in ("address", "server", "recent", "expired"))
    (bench.module.efs / CERTIFICATE_FILE).parent.mkdir(parents=True, exist_ok=True)
    (bench.module.efs / CERTIFICATE_FILE).write_bytes((folder / "ca.pem").read_bytes())

    def get(host, port) -> int:
        return bench.get(1, host, port, "/package.bin", https=1, verify=1)

    assert get("127.0.0.1", by_address) == 0
    assert get("127.0.0.1", by_name) == 7, "the certificate names localhost, not the address"
    assert get("localhost", by_address) == 7, "the certificate names the address, not localhost"
    time_server = NtpLiar()
    try:
        bench.at.ok("AT#NTPCFG=2")  # The program's call holds cid 1.
        assert bench.at.command(f'AT#NTP="127.0.0.1",{time_server.port},1,5,-20').result == "OK"
    finally:
        time_server.close()
    assert get("127.0.0.1", recent) == 0, "valid for an hour, by UTC"
    assert get("127.0.0.1", expired) == 7, "expired three hours ago, by UTC"
    assert bench.at.command("AT#FOTACHECK").result == "OK"


def flipped(package: bytes, offset: int) -> bytes:
    damaged = bytearray(package)
    damaged[offset] ^= 0x40
    return bytes(damaged)


@pytest.mark.parametrize("offset", [HEADER_SIZE, HEADER_SIZE + 100])
def test_a_byte_flipped_in_the_download_is_refused(bench, offset):
    port = bench.serve(start_http_server)
    www = bench.folder / "www"
    (www / "damaged.bin").write_bytes(flipped((www / "package.bin").read_bytes(), offset))
    assert bench.get(1, "127.0.0.1", port, "/damaged.bin") == 0, "the download does not judge"
    assert bench.at.command("AT#FOTACHECK").result == "ERROR"
    assert bench.at.command("AT#FOTAGO").result == "ERROR"
    bench.assert_unchanged()


def test_a_truncated_body_is_refused(bench):
    port = bench.serve(start_http_server)
    assert bench.get(1, "127.0.0.1", port, "/package.bin?cut=300") == 4, "the connection ended early"
    assert bench.at.command("AT#FOTACHECK").result == "ERROR"
    bench.assert_unchanged()


def test_a_bad_ca_certificate_ends_a_verified_download(bench):
    port = bench.serve(start_s_server)
    (bench.module.efs / CERTIFICATE_FILE).parent.mkdir(parents=True, exist_ok=True)
    (bench.module.efs / CERTIFICATE_FILE).write_bytes(b"-----BEGIN CERTIFICATE-----\nbroken\n")
    assert bench.get(1, "localhost", port, "/package.bin", https=1, verify=1) == 7
    assert "ERROR: Unable to load DigiCertGlobalRootCA.crt" in bench.module.boot_trace()
    assert bench.at.command("AT#FOTAGO").result == "ERROR"
    bench.assert_unchanged()


def test_a_download_after_the_check_voids_it(bench):
    port = bench.serve(start_http_server)
    www = bench.folder / "www"
    (www / "other.bin").write_bytes(flipped((www / "package.bin").read_bytes(), HEADER_SIZE + 10))
    assert bench.get(1, "127.0.0.1", port, "/package.bin") == 0
    assert bench.at.command("AT#FOTACHECK").result == "OK"
    assert bench.get(1, "127.0.0.1", port, "/other.bin") == 0
    assert bench.at.command("AT#FOTAGO").result == "ERROR"
    bench.module.wait_for_trace("FOTA START REFUSED 4")
    bench.assert_unchanged()


@pytest.mark.parametrize("written_by", ["download", "upload"])
def test_a_package_written_after_the_start_is_not_applied(bench, written_by):
    """The start was for the package that its check passed; this one writes the factory record,
    which the check refuses, and the boot after the start would only look at its digest."""
    port = bench.serve(start_http_server)
    factory = bench.module.partition("ICO").read_bytes()
    (bench.folder / "junk.bin").write_bytes(b"\x55" * 4096)
    other = make_package(bench.folder, {"phases": [{"agent": "raw", "partition": 5, "image": "junk.bin"}]})
    (bench.folder / "www/other.bin").write_bytes(other)
    assert bench.get(1, "127.0.0.1", port, "/package.bin") == 0
    bench.check_and_start()
    if written_by == "download":
        assert bench.get(1, "127.0.0.1", port, "/other.bin") == 0
    else:
        upload(bench.at, other, bench.module)
    assert "Update start withdrawn: the package is written again" in bench.module.boot_trace()
    assert bench.at.command("AT#FOTAGO").result == "ERROR"
    bench.assert_unchanged()
    assert bench.module.partition("ICO").read_bytes() == factory


def test_a_package_swapped_after_the_start_is_refused_at_boot(bench):
    port = bench.serve(start_http_server)
    www = bench.folder / "www"
    assert bench.get(1, "127.0.0.1", port, "/package.bin") == 0
    bench.check_and_start()
    bench.module.control("power cut")
    with bench.module.partition("Cache_QDSP").open("r+b") as partition:
        partition.write(flipped((www / "package.bin").read_bytes(), HEADER_SIZE + 10))
    bench.module.control("power on")
    bench.module.wait_until_booted()
    bench.module.wait_for_trace("FOTA DOWNLOAD READY")
    assert not (bench.module.efs / "mod/fota/note.txt").exists()
    assert state_is_idle(bench.module)
