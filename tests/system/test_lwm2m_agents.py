"""A module whose agent is configured by files alone registers with its server."""

import contextlib

import pytest

from test_lwm2m_peers import ACK_CHANGED, ACK_CREATED, APPLICATION_DATA, CHANGE_CIPHER_SPEC, COAPS_PORT, PEER_HOST, Program, is_request
from udp_relay import Relay
from waiting import wait_until

SECRET = bytes(range(16))
IDENTITY = "dev1"


def configure(module, uri, credentials=(), agent="VLQ", name=IDENTITY):
    lines = ["[GENERAL]", "OPERATOR=CUSTOM", f"EP_NAME={name}", "APN_CLASS=1", *credentials]
    (module.efs / f"lwm2m_{agent}.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    status = module.efs / agent
    status.mkdir(parents=True, exist_ok=True)
    (status / "0_0_STS").write_text(f"0_0={uri}\n1_0=0\n", newline="\r\n")


@pytest.fixture
def relay():
    relay = Relay()
    yield relay
    relay.close()


def posts(relay, registers=True) -> list:
    return [data for sent, data in relay.seen
            if sent and is_request(data) and (b"ep=" in data) == registers]


def answer_register_and_update(relay):
    def answer(datagram):
        if b"ep=" in datagram:
            relay.to_client(ACK_CREATED + datagram[2:4] + b"\x82rd\x02id")
        elif is_request(datagram):
            relay.to_client(ACK_CHANGED + datagram[2:4])
    relay.from_client = answer


def test_a_coap_agent_registers_from_its_files_alone_and_updates(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"ep=" + IDENTITY.encode() in posts(relay)[0]
    module.wait_for_trace(r"Client status REGISTERED")

    # The default lifetime is 300 s; the Update comes before it ends.
    assert not posts(relay, registers=False)
    module.advance(300)
    wait_until(lambda: posts(relay, registers=False), "an Update")
    assert len(posts(relay)) == 1


def start_maker_and_operator(new_module, relay, other):
    """A module whose maker's agent (dev1) serves `relay` and an operator's (TMO, dev2) `other`,
    started and registered with both."""
    module = new_module()
    nv = module.folder / "modem/nv"
    nv.mkdir(parents=True)
    (nv / "50107.bin").write_bytes(b"TMO\0")
    configure(module, f"coap://127.0.0.1:{relay.port}")
    configure(module, f"coap://127.0.0.1:{other.port}", agent="TMO", name="dev2")
    module.start()
    wait_until(lambda: posts(relay) and posts(other), "a Register to each server")
    return module


def test_the_maker_and_the_operator_agent_register_with_their_own_servers(new_module, relay):
    answer_register_and_update(relay)
    other = Relay()
    try:
        answer_register_and_update(other)
        module = start_maker_and_operator(new_module, relay, other)
        assert b"ep=dev1" in posts(relay)[0] and b"ep=dev2" in posts(other)[0]
        assert (module.efs / "VLQ").is_dir() and (module.efs / "TMO").is_dir()
    finally:
        other.close()


@contextlib.contextmanager
def coaps_agent(new_module, relay, tmp_path, identity=IDENTITY, server_key=SECRET):
    """A DTLS server that knows `identity` by `server_key`, and a module whose agent uses `identity`
    and SECRET to reach it through the relay, started."""
    server = Program(tmp_path / "s_server.log", [
        "openssl", "s_server", "-dtls1_2", "-cipher", "PSK-AES128-CCM8", "-nocert",
        "-psk_identity", identity, "-psk", server_key.hex(), "-accept", f"{PEER_HOST}:{COAPS_PORT}"])
    try:
        server.wait_for(b"ACCEPT")
        relay.peer = (PEER_HOST, COAPS_PORT)
        module = new_module()
        configure(module, f"coaps://127.0.0.1:{relay.port}",
                  [f"IDENTITY={identity}", f"SECRET={SECRET.hex()}"])
        module.start()
        yield server, module
    finally:
        server.process.kill()
        server.process.wait()


@pytest.mark.parametrize("key, registered", [(SECRET, True), (b"another secret..", False)])
def test_a_coaps_agent_registers_only_with_the_right_key(new_module, relay, tmp_path, key, registered):
    with coaps_agent(new_module, relay, tmp_path, server_key=key) as (server, module):
        if registered:
            server.wait_for(b"ep=" + IDENTITY.encode())
            assert SECRET.hex() not in module.trace().lower()
        else:
            wait_until(lambda: sum(sent and data[0] == CHANGE_CIPHER_SPEC for sent, data in relay.seen) >= 3,
                       "three tries at the last flight")
            assert not any(sent and data[0] == APPLICATION_DATA for sent, data in relay.seen)



def test_a_long_endpoint_name_registers_over_coap(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    name = "n" * 100
    configure(module, f"coap://127.0.0.1:{relay.port}", name=name)
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"ep=" + name.encode() in posts(relay)[0]
    module.wait_for_trace(r"Client status REGISTERED")


def test_an_identity_of_128_characters_registers_over_coaps(new_module, relay, tmp_path):
    with coaps_agent(new_module, relay, tmp_path, identity="i" * 128) as (server, _):
        server.wait_for(b"ep=" + IDENTITY.encode())


@pytest.mark.parametrize("setting", ["IDENTITY=" + "i" * 129, "EP_NAME=" + "n" * 128])
def test_a_name_or_identity_that_does_not_fit_keeps_the_agent_from_starting(new_module, relay,
                                                                           setting):
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}", [setting])
    module.start().wait_until_booted()
    module.wait_for_trace(r"Agent not started: a text .* is longer|Endpoint name not available "
                          r"for this profile \(at most 127 characters\)")
    module.advance(30)
    assert not relay.seen, "no Register with a name or key cut short"


def test_an_agent_of_the_tmo_profile_registers_as_varlo_client_whatever_its_file_names(new_module,
                                                                                       relay):
    answer_register_and_update(relay)
    module = new_module()
    nv = module.folder / "modem/nv"
    nv.mkdir(parents=True)
    (nv / "50107.bin").write_bytes(b"TMO\0")
    configure(module, f"coap://127.0.0.1:{relay.port}", ["OPERATOR=TMO"], agent="TMO",
              name="dev2")
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"ep=Varlo_Client" in posts(relay)[0]
