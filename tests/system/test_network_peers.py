"""The network commands against real peers on loopback: a DNS server on dnslib, chronyd, and FTP
servers that lie."""

import datetime
import re
import time
import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from command_sms import command_sms, deliver_pdu, module_key
from ftp_liar import FtpLiar
from test_fota_http import GPS_EPOCH, YEAR, make_certificates
from waiting import PATIENCE, wait_until

PEERS = Path(__file__).resolve().parents[1] / "support" / "network"
sys.path.insert(0, str(PEERS))
from loopback import free_udp_port  # noqa: E402  (the peers' folder is on the path only now)
NAMES = ["time.test=127.0.0.1,::1", "v4.test=127.0.0.1,", "v6.test=,::1"]
# Not on a user's PATH on Debian, and it starts only as root: for anyone else it runs as the root of a
# user namespace of its own. -x keeps it off the host's clock either way.
SEARCH = f"{os.environ.get('PATH', os.defpath)}:/usr/sbin:/sbin"
CHRONYD = [*([] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user"]),
           shutil.which("chronyd", path=SEARCH) or "chronyd"]


def answers_ntp(port: int) -> bool:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.settimeout(0.2)
        probe.sendto(b"\x23" + bytes(47), ("127.0.0.1", port))
        try:
            return len(probe.recv(64)) >= 48
        except OSError:
            return False


@pytest.fixture
def dns(tmp_path):
    """The port of a DNS server for NAMES on 127.0.0.1 and ::1."""
    with (tmp_path / "dns.log").open("wb") as log:
        server = subprocess.Popen([sys.executable, PEERS / "dns_peer.py", *NAMES],
                                  stdout=subprocess.PIPE, stderr=log)
    port = int(server.stdout.readline())
    yield port
    server.terminate()
    server.wait(PATIENCE)


@pytest.fixture
def chrony(tmp_path):
    """The port of a chronyd that serves its own clock on loopback and never sets the host's."""
    port = free_udp_port()
    config = tmp_path / "chrony.conf"
    config.write_text("\n".join([
        f"port {port}", "bindaddress 127.0.0.1", "bindaddress ::1", "allow all",
        "local stratum 8", "cmdport 0", f"pidfile {tmp_path / 'chronyd.pid'}",
        f"driftfile {tmp_path / 'drift'}", ""]))
    with (tmp_path / "chronyd.log").open("wb") as log:
        server = subprocess.Popen([*CHRONYD, "-x", "-d", "-u", "root", "-f", config],
                                  stdout=log, stderr=log)
    wait_until(lambda: answers_ntp(port), "chronyd")
    yield port
    server.terminate()
    server.wait(PATIENCE)


def shown_time(line: str) -> datetime.datetime:
    """ "#NTP: 24/01/01, 01:00:00+04" without its zone."""
    text = line.removeprefix("#NTP: ").rsplit("+", 1)[0]
    return datetime.datetime.strptime(text, "%y/%m/%d, %H:%M:%S").replace(
        tzinfo=datetime.timezone.utc)


@pytest.fixture
def named(module, at, dns):
    module.control(f"data dns-port {dns}")
    module.control("data dns 1 127.0.0.1 ::1")
    at.ok("AT+CMEE=2")
    return at


@pytest.mark.parametrize("pdp_type, name", [
    ("IP", "time.test"), ("IPV6", "time.test"), ("IPV4V6", "time.test"),
    ("IPV6", "v6.test"), ("IPV4V6", "v4.test")])
def test_ntp_by_name_sets_the_clock_and_ends_the_call(module, named, chrony, pdp_type, name):
    named.ok(f'AT+CGDCONT=1,"{pdp_type}","internet"')
    answer = named.command(f'AT#NTP="{name}",{chrony},1,5,0')
    assert answer.result == "OK", answer
    [line] = [line for line in answer.lines if line.startswith("#NTP: ")]
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs(shown_time(line) - now) < datetime.timedelta(minutes=2), line
    assert line.endswith("+00")
    # The answer ends the command; the call ends right after it.
    wait_until(lambda: module.control("data calls") == "", "the end of the call")


def test_a_silent_or_unknown_server_is_an_error(module, named):
    named.ok('AT+CGDCONT=1,"IP","internet"')
    silent = free_udp_port()
    assert named.command(f'AT#NTP="time.test",{silent},0,1').result == "+CME ERROR: ntp error -8"
    assert named.command('AT#NTP="v6.test",123,0,1').result == "+CME ERROR: ntp error -5"
    wait_until(lambda: module.control("data calls") == "", "the end of the call")


def test_non_ip_commands_need_a_sim(module, at):
    module.control("sim card absent")
    for mode, result in [(0, "ERROR"), (1, "+CME ERROR: 10"), (2, "+CME ERROR: SIM not inserted")]:
        at.ok(f"AT+CMEE={mode}")
        assert at.command("AT#NIPDCONN?").result == result
        assert at.ok("AT+IFC?") == ["+IFC: 0,0"]
    assert at.ok("AT#NIPDCFG?") == ['#NIPDCFG: 0,0,"",0,0']


# Commands, in a cycle, whose answers the program cannot change.
STEADY = [("AT", []), ("AT+CMEE=1", []), ("AT+CMEE?", ["+CMEE: 1"]), ("AT+IFC?", ["+IFC: 0,0"]),
          ("AT+CMEE=0", []), ("AT+CMEE?", ["+CMEE: 0"])]


def test_a_program_serves_tcp_on_two_cids_while_at_answers(new_module):
    """The program starts a little after the boot, so that the commands run before, during and
    after its connection, and while it waits for the network."""
    module = new_module().install_program("socket_checks", delay=3).start().wait_until_booted()
    at = module.at()
    answered = 0

    def answer(until: str):
        def next_one():
            nonlocal answered
            line, lines = STEADY[answered % len(STEADY)]
            assert at.ok(line) == lines, line
            answered += 1
            return until in module.boot_trace()
        wait_until(next_one, until)

    answer("socket_checks.bin STARTED")
    before = answered
    answer("waiting for the drop")
    for _ in STEADY:
        answer("")
    module.control("data drop 2")
    module.expect_checks_pass()
    assert "listening on 127." in module.boot_trace()
    assert before > 0 and answered > before + len(STEADY)


# ---- A download that a command SMS orders, from an FTP server that misbehaves

PACKAGE = bytes(range(256)) * 64
SMS_SENDER = "+393331234567"


@pytest.fixture
def liar():
    servers = []

    def make(mode: str) -> FtpLiar:
        servers.append(FtpLiar(PACKAGE, mode))
        return servers[-1]
    yield make
    for server in servers:
        server.close()


def order_download(module, server: FtpLiar):
    module.wait_for_trace(r"INI file (DOESN'T )?exist")
    imei, key = module_key(module)
    fa1 = command_sms(key, imei, "FA1",
                      f"127.0.0.1:{server.port},user,secret,rk/package.bin,99.00.000,")
    module.control(f"sms deliver {deliver_pdu(SMS_SENDER, text=fa1)}")


def download_result(module) -> int:
    return int(module.wait_for_trace(r"kvax_ftpc_get returns (-?\d+)").group(1))


def test_the_data_connection_goes_to_the_control_connections_server(module, liar):
    server = liar("redirect")
    order_download(module, server)
    assert download_result(module) == 1
    assert server.decoy_connections == 0
    assert PACKAGE in module.partition("Cache_QDSP").read_bytes()


def test_a_closing_451_fails_a_download_that_brought_every_byte(module, liar):
    server = liar("refuse")
    order_download(module, server)
    assert download_result(module) == 0
    assert "DOWNLOAD SUCCESS" not in module.boot_trace()


def test_a_stalled_data_connection_ends_the_download_after_a_minute(module, liar):
    server = liar("stall")
    order_download(module, server)
    wait_until(lambda: "RETR" in server.commands, "the RETR")
    # The module's minute passes at once; the server stays silent all along.
    def ended():
        module.advance(5)
        return re.search(r"kvax_ftpc_get returns (-?\d+)", module.boot_trace())
    assert int(wait_until(ended, "the end of the download").group(1)) == 0
    assert "data connection idle for 60 s" in module.boot_trace()
    wait_until(server.finished.is_set, "the server seeing the data connection closed")


# ---- A program's TLS with server authentication, against openssl s_server


@pytest.fixture
def probe(new_module, tmp_path):
    """A module whose program shakes hands on AT#TLSTRY, trusting the CA of the test's folder, and
    a server with a certificate for "localhost" that the CA signs, valid for 30 days from now."""
    folder = tmp_path / "certificates"
    folder.mkdir()
    make_certificates(folder)
    module = new_module()
    (module.efs / "tls").mkdir(parents=True)
    (module.efs / "tls/ca.pem").write_bytes((folder / "ca.pem").read_bytes())
    module.install_program("tls_probe").start().wait_until_booted()
    module.wait_for_trace(r"TLS PROBE READY|CHECK FAILED")
    assert "CHECK FAILED" not in module.boot_trace()
    server = subprocess.Popen(
        ["openssl", "s_server", "-www", "-tls1_2", "-accept", "127.0.0.1:0",
         "-cert", folder / "server.pem", "-key", folder / "server.key"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in server.stdout:
        if found := re.search(rb"ACCEPT 127\.0\.0\.1:(\d+)", line):
            break
    yield module, int(found.group(1))
    server.kill()
    server.wait()


def handshake(module, port: int, name: str, timeout_ms=0) -> str:
    return module.at().command(f'AT#TLSTRY={port},"{name}",{timeout_ms}').result


def test_server_authentication_checks_the_name_and_by_a_set_clock_the_dates(probe):
    module, port = probe
    assert handshake(module, port, "localhost") == "OK"
    assert handshake(module, port, "other.test") == "ERROR"
    assert "CHECK FAILED" not in module.boot_trace()
    # Ten years on the certificate has expired; at the calendar's start nothing can be judged.
    module.control(f"calendar {int(time.time()) + 10 * YEAR}")
    assert handshake(module, port, "localhost") == "ERROR"
    module.control(f"calendar {GPS_EPOCH + YEAR}")
    assert handshake(module, port, "localhost") == "OK"
    assert handshake(module, port, "other.test") == "ERROR"


def test_a_silent_server_fails_the_handshake_after_the_receive_timeout(probe):
    module, _ = probe
    with socket.create_server(("127.0.0.1", 0)) as silent:
        assert handshake(module, silent.getsockname()[1], "localhost", 2000) == "ERROR"
    waited = int(module.wait_for_trace(r"TLS HANDSHAKE -1 AFTER (\d+) MS").group(1))
    assert 2000 <= waited < 10000
