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
from ftp_liar import FtpLiar, Refusing, Unanswered
from ntp_liar import NtpLiar
from test_fota_http import CA_CONFIG, GPS_EPOCH, YEAR, make_certificates, openssl
from test_lwm2m_agents import answer_register_and_update, configure
from test_lwm2m_objects import CHANGED, PUT, TEXT, Server, relay  # noqa: F401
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


@pytest.fixture
def ntp_liar():
    servers = []

    def make(**fields) -> NtpLiar:
        servers.append(NtpLiar(**fields))
        return servers[-1]
    yield make
    for server in servers:
        server.close()


NEW_YEAR_1990 = 631152000
NEW_YEAR_2024 = 1704067200
NEW_YEAR_2099 = 4070908800
HALF_PAST = 0.5  # A fraction that no check can take for a missing time.


@pytest.mark.parametrize("fields, result", [
    # What an unsynchronised server's clock says is no time, however plausible.
    ({"leap": 3, "unix_time": NEW_YEAR_2099 + HALF_PAST}, "+CME ERROR: ntp error -8"),
    ({"stratum": 16, "unix_time": NEW_YEAR_2099 + HALF_PAST}, "+CME ERROR: ntp error -8"),
    ({"stratum": 0, "unix_time": NEW_YEAR_2099 + HALF_PAST}, "+CME ERROR: ntp error -8"),  # A kiss of death.
    ({"unix_time": NEW_YEAR_1990 + HALF_PAST}, "+CME ERROR: ntp error -20"),
    ({"unix_time": NEW_YEAR_2024, "fraction": 0}, "OK"),  # A whole second is a time.
    ({"leap": 1, "unix_time": NEW_YEAR_2024 + HALF_PAST}, "OK"),  # A leap second is due: still a time.
])
def test_ntp_takes_only_a_synchronised_servers_time(module, at, ntp_liar, fields, result):
    server = ntp_liar(**fields)
    at.ok("AT+CMEE=2")
    answer = at.command(f'AT#NTP="127.0.0.1",{server.port},1,1,4')
    assert answer.result == result, answer
    assert server.requests > 0
    shown = [line for line in answer.lines if line.startswith("#NTP")]
    calendar = int(module.control("calendar"))
    if result != "OK":
        assert shown == [] and abs(calendar - time.time()) < 600, "the host's time stays"
    else:
        assert shown == ["#NTP: 24/01/01, 01:00:00+04"]
        assert 0 <= calendar - (NEW_YEAR_2024 + 3600) < 60, "the calendar keeps local time"


def test_a_refused_activation_leaves_a_programs_call_on_the_cid(probe, ntp_liar):
    module, port = probe
    assert handshake(module, port, "localhost") == "OK"
    calls = module.control("data calls")
    assert "1" in calls
    at = module.at()
    at.ok("AT+CMEE=2")
    assert at.command(f'AT#NTP="127.0.0.1",{ntp_liar().port},0,1').result.startswith("+CME ERROR")
    assert module.control("data calls") == calls
    assert handshake(module, port, "localhost") == "OK", "the program's call carries on"


@pytest.fixture
def two_programs(new_module):
    """A module running pdp_line_a and pdp_line_b: each starts and ends calls on AT#PDPA and
    AT#PDPB with a pdp handle of its own."""
    module = new_module()
    for name in ("pdp_line_a", "pdp_line_b"):
        module.install_program(name)
    module.start().wait_until_booted()
    for letter in "AB":
        module.wait_for_trace(f"PDP LINE {letter} READY")
    return module, module.at()


def test_a_program_ends_only_the_data_call_that_it_started(two_programs):
    module, at = two_programs

    def order(letter: str, action: int, cid: int) -> str:
        return at.command(f"AT#PDP{letter}={action},{cid}").result

    def events(letter: str, event: int) -> int:
        return module.boot_trace().count(f"PDP LINE {letter} EVENT {event} CID 1")

    assert order("A", 1, 1) == "OK"
    wait_until(lambda: events("A", 0) == 1, "A's call")
    assert order("B", 0, 1) == "ERROR", "B holds no call on cid 1"
    assert order("B", 0, 5) == "OK", "a cid without a call has nothing to refuse"
    assert order("A", 0, 1) == "OK"
    wait_until(lambda: events("A", 1) == 1, "the end of A's call")
    assert module.control("data calls") == ""
    # A's call has ended and B's has taken its cid: A's handle holds nothing there any more.
    assert order("B", 1, 1) == "OK"
    wait_until(lambda: events("B", 0) == 1, "B's call")
    assert order("A", 0, 1) == "ERROR"
    assert module.control("data calls") == "1" and events("B", 1) == 0
    # A call whose handle has ended is nobody's: any program may end it.
    assert order("B", 2, 0) == "OK"
    assert order("A", 0, 1) == "OK"
    wait_until(lambda: module.control("data calls") == "", "the end of the orphaned call")
    assert events("A", 1) == 1 and events("B", 1) == 0, "no event reaches an ended handle"


def test_a_program_cannot_end_the_agents_data_call(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.install_program("pdp_line_b").start()
    module.wait_for_trace(r"Client status REGISTERED")
    module.wait_for_trace("PDP LINE B READY")
    [cid] = module.control("data calls").split()
    at = module.at()
    assert at.command(f"AT#PDPB=0,{cid}").result == "ERROR"
    assert module.control("data calls") == cid
    assert "PDP is DOWN" not in module.boot_trace()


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


def order_download(module, server):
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


def run_out_the_clock(module, pattern: str, seconds=5) -> re.Match:
    """Lets the module's minutes pass at once while its peer stays silent, until the trace shows
    the pattern."""
    def shown():
        module.advance(seconds)
        return re.search(pattern, module.boot_trace())
    return wait_until(shown, f"the trace {pattern!r}")


FTP_STATUS = r"_kvax_ftpgetota status: (-?\d+)"
FTP_CONNECT_FAILED, FTP_TRANSFER_FAILED = 5, 7
# The end of an ordered update: every cid failed the download, or the package failed its check.
ORDER_END = r"Fota get delta ERROR = |Fota check setup ERROR"
ORDER_TAKEN, ORDER_REFUSED = "kvax_fota_init OK", "FOTA process already ongoing"


def order_again(module, server):
    """An order that arrives as the last one ends may still find it busy: it is sent again."""
    def taken():
        trace = module.boot_trace()
        taken, refused = trace.count(ORDER_TAKEN), trace.count(ORDER_REFUSED)
        order_download(module, server)
        outcome = wait_until(lambda: (module.boot_trace().count(ORDER_TAKEN) > taken) or
                             (module.boot_trace().count(ORDER_REFUSED) > refused) and "refused",
                             "the order's answer")
        return outcome is True
    wait_until(taken, "an order taken")


@pytest.mark.parametrize("mode, status", [
    ("mute", FTP_CONNECT_FAILED),
    ("endless", FTP_CONNECT_FAILED),
    ("trickle", FTP_CONNECT_FAILED),
    ("deaf", FTP_TRANSFER_FAILED),
    ("hush", FTP_TRANSFER_FAILED),
    ("unclosed", 0),  # Every byte of the size came: the closing reply only confirms it.
])
def test_a_silent_control_connection_ends_the_download_and_the_next_order_runs(module, liar, mode,
                                                                              status):
    order_download(module, liar(mode))
    assert int(run_out_the_clock(module, FTP_STATUS).group(1)) == status
    assert ("DOWNLOAD SUCCESS" in module.boot_trace()) == (status == 0)
    assert "no whole reply within 60 s" in module.boot_trace()
    # The order tries the other cids too, each as patiently.
    run_out_the_clock(module, ORDER_END, seconds=15)
    statuses = len(re.findall(FTP_STATUS, module.boot_trace()))
    order_again(module, liar("honest"))
    wait_until(lambda: len(re.findall(FTP_STATUS, module.boot_trace())) > statuses, "the next download")
    assert re.findall(FTP_STATUS, module.boot_trace())[statuses] == "0"
    assert PACKAGE in module.partition("Cache_QDSP").read_bytes()


@pytest.fixture
def dead_port():
    ports = []

    def make(kind):
        ports.append(kind())
        return ports[-1]
    yield make
    for port in ports:
        port.close()


@pytest.mark.parametrize("connection, status, failure", [
    ("control", FTP_CONNECT_FAILED, "no connection within 60 s"),
    ("data", FTP_TRANSFER_FAILED, "no connection within 60 s"),
    ("refused", FTP_CONNECT_FAILED, "connection failed: socket error 9"),  # ECONNREFUSED
])
def test_a_connection_that_is_never_answered_ends_the_download_and_the_next_order_runs(
        module, liar, dead_port, connection, status, failure):
    """The server's host drops the module's SYNs, so that the connect neither succeeds nor fails,
    or its passive port does; or the host refuses the connection."""
    server = {"control": lambda: dead_port(Unanswered), "data": lambda: liar("unheard"),
              "refused": lambda: dead_port(Refusing)}[connection]()
    order_download(module, server)
    assert int(run_out_the_clock(module, FTP_STATUS).group(1)) == status
    assert failure in module.boot_trace()
    run_out_the_clock(module, ORDER_END, seconds=15)
    statuses = len(re.findall(FTP_STATUS, module.boot_trace()))
    order_again(module, liar("honest"))
    wait_until(lambda: len(re.findall(FTP_STATUS, module.boot_trace())) > statuses, "the next download")
    assert re.findall(FTP_STATUS, module.boot_trace())[statuses] == "0"
    assert PACKAGE in module.partition("Cache_QDSP").read_bytes()


@pytest.mark.parametrize("mode, transfers", [("no_rest", 2), ("long", 1)])
def test_more_bytes_than_the_size_fail_the_download(module, liar, mode, transfers):
    """A server that ignores the restart sends the file from its start again after REST."""
    server = liar(mode)
    order_download(module, server)
    assert download_result(module) == 0
    assert server.transfers == transfers and ("REST" in server.commands) == (mode == "no_rest")
    assert "more than the 16384 bytes of the size" in module.boot_trace()
    assert "DOWNLOAD SUCCESS" not in module.boot_trace()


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


def handshake(module, port: int, name: str, timeout_ms=0, secure_first=False) -> str:
    order = ",1" if secure_first else ""
    return module.at().command(f'AT#TLSTRY={port},"{name}",{timeout_ms}{order}').result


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


# ---- Which certificates a program's server authentication takes, by a calendar that AT#NTP set
# with a zone: it keeps local time, five hours behind UTC here, and the dates are UTC.

ZONE = -20  # Quarters of an hour.


def utc_text(delta: datetime.timedelta) -> str:
    return (datetime.datetime.now(datetime.timezone.utc) + delta).strftime("%Y%m%d%H%M%SZ")


def dated(start_hours: float, end_hours: float) -> tuple[str, ...]:
    return ("-startdate", utc_text(datetime.timedelta(hours=start_hours)),
            "-enddate", utc_text(datetime.timedelta(hours=end_hours)))


MONTH = 30 * 24
# name: subject, subjectAltName (None for none), signer, dates in hours from now.
CERTIFICATES = {
    "dns": ("localhost", "DNS:localhost", "ca", (-24, MONTH)),
    "ip": ("server", "IP:127.0.0.1", "ca", (-24, MONTH)),
    "other_ip": ("server", "IP:127.0.0.2,IP:::1,DNS:127.0.0.1", "ca", (-24, MONTH)),
    "cn_only": ("localhost", None, "ca", (-24, MONTH)),
    "cn_address": ("127.0.0.1", None, "ca", (-24, MONTH)),
    "wildcard": ("server", "DNS:*.test", "ca", (-24, MONTH)),
    "recent": ("localhost", "DNS:localhost", "ca", (-1, MONTH)),
    "expired": ("localhost", "DNS:localhost", "ca", (-MONTH, -3)),
    "early": ("localhost", "DNS:localhost", "ca", (1, MONTH)),
    "chained": ("localhost", "DNS:localhost", "intermediate", (-24, MONTH)),
}

# Certificate, the name that the program asks for ("" for none: the address it connects to), verdict.
VERDICTS = [
    ("dns", "localhost", "OK"),
    ("dns", "127.0.0.1", "ERROR"),
    ("ip", "127.0.0.1", "OK"),
    ("ip", "", "OK"),
    ("ip", "localhost", "ERROR"),
    ("other_ip", "127.0.0.1", "ERROR"),  # An address is matched by its bytes, never as text.
    ("other_ip", "", "ERROR"),
    ("other_ip", "::1", "OK"),
    ("cn_only", "localhost", "OK"),
    ("cn_address", "127.0.0.1", "ERROR"),  # Addresses by address entries only.
    ("wildcard", "a.test", "OK"),
    ("wildcard", "a.b.test", "ERROR"),
    ("recent", "localhost", "OK"),  # Valid for an hour: five hours ahead of the calendar.
    ("expired", "localhost", "ERROR"),  # Expired three hours ago, two after the calendar.
    ("early", "localhost", "ERROR"),
    ("chained", "localhost", "OK"),
]


def make_certificate_table(folder: Path):
    """ca.pem, intermediate.pem which it signs, and NAME.pem and NAME.key for CERTIFICATES."""
    make_certificates(folder)
    (folder / "intermediate.ext").write_text(
        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    sign(folder, "intermediate", "Test intermediate CA", "ca", "intermediate.ext", (-24, MONTH))
    for name, (subject, alt_names, signer, hours) in CERTIFICATES.items():
        extensions = None
        if alt_names:
            extensions = f"{name}.ext"
            (folder / extensions).write_text(f"subjectAltName={alt_names}\n")
        sign(folder, name, subject, signer, extensions, hours)


def sign(folder: Path, name: str, subject: str, signer: str, extensions, hours):
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", f"/CN={subject}")
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-cert", f"{signer}.pem",
            "-keyfile", f"{signer}.key", "-notext", "-in", f"{name}.csr", "-out", f"{name}.pem",
            *(["-extfile", extensions] if extensions else []), *dated(*hours))


def start_tls_server(folder: Path, name: str) -> tuple[subprocess.Popen, int, Path]:
    """An s_server with the certificate NAME, which logs the extensions that clients send."""
    log = folder / f"s_server_{name}.log"
    chain = ["-cert_chain", folder / "intermediate.pem"] if CERTIFICATES[name][2] != "ca" else []
    with log.open("wb") as output:
        server = subprocess.Popen(
            ["openssl", "s_server", "-www", "-tls1_2", "-tlsextdebug", "-accept", "127.0.0.1:0",
             "-cert", folder / f"{name}.pem", "-key", folder / f"{name}.key", *chain],
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    found = wait_until(lambda: re.search(r"ACCEPT 127\.0\.0\.1:(\d+)", log.read_text()),
                       f"the s_server of {name}")
    return server, int(found.group(1)), log


@pytest.fixture
def certified(new_module, tmp_path, ntp_liar):
    """A module whose program shakes hands on AT#TLSTRY with the CA of the test, its calendar set
    by AT#NTP with the zone, and an s_server for each certificate of the table."""
    folder = tmp_path / "certificates"
    folder.mkdir()
    make_certificate_table(folder)
    module = new_module()
    (module.efs / "tls").mkdir(parents=True)
    (module.efs / "tls/ca.pem").write_bytes((folder / "ca.pem").read_bytes())
    module.install_program("tls_probe").start().wait_until_booted()
    module.wait_for_trace(r"TLS PROBE READY|CHECK FAILED")
    assert "CHECK FAILED" not in module.boot_trace()
    at = module.at()
    # The program holds cid 1; the time comes over cid 2.
    at.ok("AT#NTPCFG=2")
    answer = at.command(f'AT#NTP="127.0.0.1",{ntp_liar().port},1,5,{ZONE}')
    assert answer.result == "OK", answer
    [line] = [line for line in answer.lines if line.startswith("#NTP: ")]
    assert line.endswith(f"+{ZONE}")
    local = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=15 * ZONE)
    assert abs(int(module.control("calendar")) - local.timestamp()) < 60
    servers = {name: start_tls_server(folder, name) for name in CERTIFICATES}
    yield module, servers
    for server, _, _ in servers.values():
        server.kill()
        server.wait()


def test_server_authentication_by_a_calendar_in_a_zone(certified):
    module, servers = certified
    verdicts = [(name, asked, handshake(module, servers[name][1], asked)) for name, asked, _ in VERDICTS]
    assert verdicts == VERDICTS
    assert "CHECK FAILED" not in module.boot_trace()


def test_without_a_name_the_address_is_checked_whenever_the_socket_was_secured(certified):
    """A program may secure its socket before connecting it: the address that it reaches then is
    the one that the certificate must bear, as when it secures a connected socket."""
    module, servers = certified
    verdicts = [(name, secure_first, handshake(module, servers[name][1], "", 0, secure_first))
                for name in ("ip", "dns", "other_ip") for secure_first in (False, True)]
    assert verdicts == [("ip", False, "OK"), ("ip", True, "OK"), ("dns", False, "ERROR"),
                        ("dns", True, "ERROR"), ("other_ip", False, "ERROR"),
                        ("other_ip", True, "ERROR")]
    assert handshake(module, servers["dns"][1], "localhost", 0, True) == "OK"


def test_an_address_is_never_sent_as_the_servers_name(certified):
    """A literal address has no place in server name indication; a host name is sent."""
    module, servers = certified
    for name, asked in [("ip", "127.0.0.1"), ("ip", ""), ("dns", "localhost")]:
        assert handshake(module, servers[name][1], asked) == "OK", (name, asked)
    assert "server name" not in servers["ip"][2].read_text()
    assert "server name" in servers["dns"][2].read_text()


# ---- The same dates when a device management server sets the time and the zone: its Current Time
# is UTC and its UTC offset moves the local time, never the moment.

def test_a_management_servers_time_and_zone_leave_the_dates_in_utc(new_module, tmp_path, relay,
                                                                     ntp_liar):
    folder = tmp_path / "certificates"
    folder.mkdir()
    make_certificates(folder)
    for name in ("recent", "expired"):
        subject, alt_names, _, hours = CERTIFICATES[name]
        (folder / f"{name}.ext").write_text(f"subjectAltName={alt_names}\n")
        sign(folder, name, subject, "ca", f"{name}.ext", hours)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    (module.efs / "tls").mkdir(parents=True)
    (module.efs / "tls/ca.pem").write_bytes((folder / "ca.pem").read_bytes())
    module.install_program("tls_probe").start().wait_until_booted()
    module.wait_for_trace(r"TLS PROBE READY|CHECK FAILED")
    module.wait_for_trace(r"Client status REGISTERED")
    servers = {name: start_tls_server(folder, name) for name in ("recent", "expired")}
    server = Server(relay)

    def current_time() -> int:
        return int(server.read("/3/0/13"))

    def verdicts() -> list:
        return [handshake(module, servers[name][1], "localhost") for name in ("recent", "expired")]
    try:
        steps = [("/3/0/13", lambda: str(int(time.time()))), ("/3/0/14", lambda: "+05:00"),
                 ("/3/0/13", lambda: str(int(time.time()))), ("/3/0/14", lambda: "-05:00")]
        for path, value in steps:
            assert server.request(PUT, path, value().encode(), TEXT)[0] == CHANGED, path
            assert abs(current_time() - time.time()) < 60, path
            assert verdicts() == ["OK", "ERROR"], path
        # AT#NTP sets the local time of its own zone: the server still reads UTC.
        at = module.at()
        at.ok("AT#NTPCFG=2")
        assert at.command(f'AT#NTP="127.0.0.1",{ntp_liar().port},1,5,{ZONE}').result == "OK"
        assert abs(current_time() - time.time()) < 60
        assert server.read("/3/0/14") == b"-05:00"
        assert verdicts() == ["OK", "ERROR"]
    finally:
        for process, _, _ in servers.values():
            process.kill()
            process.wait()
