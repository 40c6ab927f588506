"""One module's whole life, in order, on one folder. WZK installs it blank, with the files of its
LWM2M agent; a program uploaded over AT stores a secret and talks TLS; the agent bootstraps and
registers, each over DTLS; its server updates apps by a delta that the module fetches over HTTP,
and the power goes in the middle of the update; the module comes back with the new build, registers
with what it was given at bootstrap and reports success; the secret, the IMEI and the calibration
are as they were."""

import contextlib
import subprocess

import pytest

from coap_peer import (CHANGED, CREATED, LOCATION_PATH, POST, PUT, TEXT, TLV, CoapPeer, options,
                       tlv, tlv_integer)
from installer_run import Installer, holds
from test_delta_update import apps_version, delta_package
from test_fota import ANNOUNCEMENT, FACTORY_RECORD_SIZE, flash_image
from test_fota_http import make_certificates, start_http_server
from test_installation import CALIBRATION_ITEM, ESCAPES
from test_lwm2m_peers import PEER_HOST
from test_programs import upload_program
from udp_relay import Relay
from waiting import accepts, wait_until

# Real time, so that the protocols' timers leave a loaded machine room to answer.
LIFE_SPEED = 1
# The factory's key is for the bootstrap server, which gives the key for the other.
ENDPOINT, FACTORY_KEY = "life-1", bytes(range(16))
SERVER_IDENTITY, SERVER_KEY = "life-dm", b"given at bootstrap"
SHORT_SERVER_ID = 101
LIFETIME = 86400  # No Update falls due while the test runs.
# At the test process's own loopback address.
BOOTSTRAP_PORT, SERVER_PORT = 5694, 5695
LOCATION = options((LOCATION_PATH, b"rd"), (LOCATION_PATH, b"life"))
# Where tests/programs/tls_line.h finds its server: at the address of cid 9 beside the module's.
TLS_HOST, TLS_PORT = 9, 4433
# The 140th change to flash in the update's boot is the first erase of "0:APPS" itself: two
# backup blocks, an erase and 64 pages each, come before it.
CUT_IN_APPS = 140
# Update states and results of the Firmware Update object.
IDLE, DOWNLOADED = 0, 2
UPDATED = 1


def identity(module) -> tuple:
    """The IMEI, the calibration and the factory record."""
    return (module.control("nv 550"), module.control(f"nv {CALIBRATION_ITEM}"),
            module.partition("ICO").read_bytes()[:FACTORY_RECORD_SIZE])


def blank_module(new_module):
    """As it leaves the factory: an IMEI, calibration and a factory record, but no firmware."""
    module = new_module()
    module.start("--off", speed=LIFE_SPEED)
    module.partition("APPS").write_bytes(b"\xff" * 4096)
    module.control("power on")
    wait_until(lambda: "download mode" in module.boot_trace(), "download mode")
    module.control(f"nv {CALIBRATION_ITEM} {ESCAPES[:128].hex()}")
    return module


def agent_files(folder, bootstrap_uri: str) -> list:
    """The maker's agent on a profile of the customer's, with the factory's key and the installed
    defaults' one account, that of the bootstrap server, as installer elements."""
    files = {
        "lwm2m_VLQ.ini": ["[GENERAL]", "OPERATOR=CUSTOM", f"EP_NAME={ENDPOINT}", "APN_CLASS=1",
                          f"IDENTITY={ENDPOINT}", f"SECRET={FACTORY_KEY.hex()}"],
        "DEF/object_list": ["0_0"],
        "DEF/0_0": [f"0_0={bootstrap_uri}", "1_0=1", "2_0=0", "10_0=0"],
    }
    elements = []
    for name, lines in files.items():
        local = folder / name.replace("/", "_")
        local.write_text("\n".join([*lines, ""]), newline="\r\n")
        elements += ["--lwm2m", f"/lwm2m/VLQ/{name}={local.name}"]
    return elements


def install(module, installer, *elements):
    installer.pack(*elements)
    outcome = installer.run(module, "wzk", "emergency=1", RK_CLOCK_SPEED=str(LIFE_SPEED))
    assert outcome.done, outcome
    assert holds(module, "APPS", (module.build / "images/APPS.bin").read_bytes())


def start_tls_peer(module, folder) -> subprocess.Popen:
    """A server that reverses each line, where the program looks for it, with a certificate that
    the folder's CA signs."""
    folder.mkdir()
    make_certificates(folder)
    own = module.control("data address 1").split()[0]
    host = own.rsplit(".", 1)[0] + f".{TLS_HOST}"
    server = subprocess.Popen(
        ["openssl", "s_server", "-quiet", "-rev", "-tls1_2", "-accept", f"{host}:{TLS_PORT}",
         "-cert", folder / "server.pem", "-key", folder / "server.key"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: accepts(host, TLS_PORT), "the TLS server")
    return server


def secret_digest(module, what: str) -> str:
    return module.wait_for_trace(rf"SECRET {what} ([0-9a-f]{{64}})")[1]


def bootstrap(server: CoapPeer, server_uri: str):
    """Answers the module's request, gives it the other server and its key, and ends."""
    server.acknowledge(wait_until(lambda: server.new_request("bs"), "a POST /bs"), CHANGED)
    security = (tlv(0, server_uri.encode()) + tlv(1, b"\0") + tlv_integer(2, 0) +
                tlv(3, SERVER_IDENTITY.encode()) + tlv(5, SERVER_KEY) +
                tlv_integer(10, SHORT_SERVER_ID))
    assert server.ask(PUT, "/0/1", security, content_format=TLV)[0] == CHANGED
    settings = tlv_integer(0, SHORT_SERVER_ID) + tlv_integer(1, LIFETIME) + tlv(7, b"U")
    assert server.ask(PUT, "/1", tlv(1, settings, kind=0), content_format=TLV)[0] == CHANGED
    assert server.ask(POST, "/bs")[0] == CHANGED


def register(server: CoapPeer, module):
    """Answers the module's Register, and any repeat that crossed the answer, until the module
    says that it is registered."""
    def registered():
        if request := server.new_request("rd"):
            server.acknowledge(request, CREATED, LOCATION)
        return "Client status REGISTERED" in module.boot_trace()
    wait_until(registered, "the registration")


@pytest.mark.slow
def test_a_module_lives_from_its_installation_through_a_cut_update(new_module, build, tmp_path):
    with contextlib.ExitStack() as cleanup:
        relays = {port: Relay((PEER_HOST, port)) for port in (BOOTSTRAP_PORT, SERVER_PORT)}
        for relay in relays.values():
            cleanup.callback(relay.close)
        servers = []
        cleanup.callback(lambda: [server.stop() for server in servers])

        def start_server(log: str, port: int, identity: str, key: bytes) -> CoapPeer:
            servers.append(CoapPeer(tmp_path / log, PEER_HOST, port, identity, key))
            return servers[-1]

        bootstrapper = start_server("bootstrap.log", BOOTSTRAP_PORT, ENDPOINT, FACTORY_KEY)
        server = start_server("server.log", SERVER_PORT, SERVER_IDENTITY, SERVER_KEY)
        (tmp_path / "www").mkdir()
        http, http_port = start_http_server(tmp_path)
        cleanup.callback(http.stop)

        # The installation of a blank module, with the agent's files.
        module = blank_module(new_module)
        before = identity(module)
        installer = Installer(build, tmp_path / "installer")
        install(module, installer,
                *agent_files(installer.folder, f"coaps://127.0.0.1:{relays[BOOTSTRAP_PORT].port}"))
        module.wait_until_booted()
        at = module.at()
        old_version = apps_version(at)

        # The program, over AT; it stores its secret and talks TLS at its first start.
        tls = start_tls_peer(module, tmp_path / "tls")
        cleanup.callback(tls.wait)
        cleanup.callback(tls.kill)
        at.wait_for_command("#M2MWRITE")
        at.ok('AT#M2MMKDIR="/tls"')
        at.upload("/tls/ca.pem", (tmp_path / "tls/ca.pem").read_bytes())
        at.wait_for_command("#M2MRUN")
        upload_program(module, at, "secret_keeper")
        at.ok('AT#M2MRUN=4,"secret_keeper.bin"')
        module.expect_checks_pass()
        stored = secret_digest(module, "STORED")

        # The bootstrap and the registration, each over DTLS.
        bootstrap(bootstrapper, f"coaps://127.0.0.1:{relays[SERVER_PORT].port}")
        register(server, module)
        for relay in relays.values():
            assert not any(b"ep=" in data for _, data in relay.seen), "in the clear"

        # The update, by a URI, cut short in "0:APPS".
        old = flash_image(module.partition("APPS"))
        new = (build / "updates/APPS.bin").read_bytes()
        (tmp_path / "www/apps.bin").write_bytes(
            delta_package(build, tmp_path, old, new, old_version))
        uri = f"http://127.0.0.1:{http_port}/apps.bin"
        assert server.ask(PUT, "/5/0/1", uri.encode(), content_format=TEXT)[0] == CHANGED
        wait_until(lambda: server.read_number("/5/0/3") == DOWNLOADED, "Downloaded")
        boots = module.boots
        module.control(f"at-boot fault power-cut {CUT_IN_APPS}")
        assert server.ask(POST, "/5/0/2")[0] == CHANGED
        wait_until(lambda: module.boots > boots and module.state == "cut", "the cut")
        assert "[OTA] Starting agent qx" in module.boot_trace()
        assert flash_image(module.partition("APPS")) not in (old, new), "cut in the middle"

        # The next power-on finishes the update, and the new build registers with a server that
        # has forgotten the old session, with the key that the bootstrap gave.
        server.stop()
        server = start_server("server-again.log", SERVER_PORT, SERVER_IDENTITY, SERVER_KEY)
        module.control("power on")
        at.expect(ANNOUNCEMENT)
        register(server, module)
        assert "Bootstrap with" not in module.boot_trace(), "the bootstrap's account was kept"
        assert server.read_number("/5/0/5") == UPDATED
        assert server.read_number("/5/0/3") == IDLE
        assert flash_image(module.partition("APPS")) == new
        new_version = apps_version(at)
        assert new_version != old_version and new_version.encode() in new

        module.expect_checks_pass()
        assert secret_digest(module, "READ") == stored
        assert identity(module) == before
