"""An agent bootstrapped by a byte-level bootstrap server in the forms that servers in the field use."""

import json

import pytest

from bootstrap_server import (CHANGED, CON, DELETE, DELETED, GET, JSON, LINK_FORMAT, NON, OPAQUE,
                              POST, PUT, TEXT, TLV, BootstrapServer, DtlsBootstrapServer, tlv)
from test_lwm2m_commands import Server, start_bootstrapping_maker, state_of
from test_lwm2m_peers import COAPS_PORT, PEER_HOST
from waiting import wait_until

BAD_REQUEST, NOT_FOUND, UNSUPPORTED_FORMAT = 0x80, 0x84, 0x8F
DM_SERVER_ID = 102
DISABLED = '#LWM2MGETSTAT: 0,"DIS"'


@pytest.fixture
def bootstrap_server():
    server = BootstrapServer()
    yield server
    server.close()


@pytest.fixture
def dm_server():
    """The server that the bootstrap names; it answers Register, Update and De-register."""
    server = Server()
    yield server
    server.relay.close()


def dm_account(dm_server, short_server_id=DM_SERVER_ID) -> bytes:
    return (tlv(0, f"coap://127.0.0.1:{dm_server.relay.port}") + tlv(1, False) + tlv(2, 3) +
            tlv(10, short_server_id))


def dm_settings(short_server_id=DM_SERVER_ID) -> bytes:
    return tlv(0, short_server_id) + tlv(1, 300) + tlv(7, "U")


def own_account(bootstrap_server) -> bytes:
    return tlv(0, bootstrap_server.uri) + tlv(1, True) + tlv(2, 3) + tlv(11, 0)


def instance(instance_id: int, resources: bytes) -> bytes:
    return tlv(instance_id, resources, kind=0)


# Each form: what the server sends after its answer to the request, as (method, path, payload,
# content format). DM stands for the account of the server that the module is to register with.
ACCOUNT_AND_SERVER = [(PUT, "/0/1", "DM", TLV), (PUT, "/1/1", dm_settings(), TLV)]
FORMS = {
    "instances, after a Delete of everything": [(DELETE, "/", b"", None), *ACCOUNT_AND_SERVER],
    "whole objects, after Deletes of each": [
        (DELETE, "/0", b"", None), (DELETE, "/1", b"", None),
        (PUT, "/0", "DM in /0", TLV), (PUT, "/1", instance(1, dm_settings()), TLV)],
    "instances in their own headers": [
        (PUT, "/0/1", "DM in /0", TLV), (PUT, "/1/1", instance(1, dm_settings()), TLV)],
    "several instances in one write": [
        (PUT, "/0", "own and DM in /0", TLV),
        (PUT, "/1", instance(1, dm_settings()) + instance(2, dm_settings(103)), TLV)],
    "resource by resource, in plain text and opaque": [
        (PUT, "/0/1/0", "DM URI", TEXT), (PUT, "/0/1/1", b"0", TEXT), (PUT, "/0/1/2", b"3", TEXT),
        (PUT, "/0/1/5", b"\x01\x02\x03", OPAQUE), (PUT, "/0/1/10", b"102", TEXT),
        (PUT, "/1/1/0", b"102", TEXT), (PUT, "/1/1/1", b"300", TEXT), (PUT, "/1/1/7", b"U", TEXT)],
    "access control and the legacy TLV number": [
        (PUT, "/0/1", "DM", 1542), (PUT, "/1/1", dm_settings(), 1542),
        (PUT, "/2/0", tlv(0, 1) + tlv(1, 1) + tlv(2, tlv(DM_SERVER_ID, 15, kind=1), kind=2) +
         tlv(3, DM_SERVER_ID), TLV)],
}
# How each request is sent: its token length, its type, and a trailing empty segment of the Finish.
HABITS = {
    "2-byte tokens": {},
    "no token": {"token_length": 0},
    "8-byte tokens, non-confirmable": {"token_length": 8, "confirmable": False},
}


def payload_of(step_payload, bootstrap_server, dm_server):
    if step_payload == "DM":
        return dm_account(dm_server)
    if step_payload == "DM in /0":
        return instance(1, dm_account(dm_server))
    if step_payload == "own and DM in /0":
        return instance(0, own_account(bootstrap_server)) + instance(1, dm_account(dm_server))
    if step_payload == "DM URI":
        return f"coap://127.0.0.1:{dm_server.relay.port}".encode()
    return step_payload


def send_form(bootstrap_server, dm_server, steps, **habits):
    for method, path, payload, content_format in steps:
        answer = bootstrap_server.ask(method, path, payload_of(payload, bootstrap_server, dm_server),
                                      content_format=content_format, **habits)
        assert answer.code in (CHANGED, DELETED), f"{path}: {answer.code:#x}"


def start(new_module, bootstrap_server):
    module, port = start_bootstrapping_maker(new_module, bootstrap_server)
    port.ok("AT#LWM2MENA=1")
    return module, port, bootstrap_server.wait_for_bootstrap_request()


def registered(module, dm_server):
    wait_until(dm_server.registers, "a Register with the server that the bootstrap named")
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")


def unfinished_mark(module):
    return module.efs / "lwm2m/VLQ/BST/unfinished"


@pytest.mark.parametrize("habit", HABITS)
@pytest.mark.parametrize("form", FORMS)
def test_a_bootstrap_in_the_forms_of_real_servers_finishes_and_registers(new_module, bootstrap_server,
                                                                        dm_server, form, habit):
    module, _, request = start(new_module, bootstrap_server)
    assert request.query == ["ep=maker1"] and request.payload == b""
    bootstrap_server.answer_bootstrap_request(request)
    send_form(bootstrap_server, dm_server, FORMS[form], **HABITS[habit])
    assert bootstrap_server.ask(POST, "/bs", **HABITS[habit]).code == CHANGED
    registered(module, dm_server)
    assert not unfinished_mark(module).exists(), "what the bootstrap gave is saved whole"


# How the server ends: (answer the request separately?, Finish options, Finish before the answer
# to the last write, writes and Finish before the answer to the request).
ENDINGS = {
    "a separate answer to the request": (True, {}, False, False),
    "a Finish with a payload and a format": (False, {"content_format": TEXT}, False, False),
    "a Finish with a trailing segment": (False, {"trailing_slash": True}, False, False),
    "a Finish before the last write's answer": (False, {}, True, False),
    "all before the answer to the request": (False, {}, False, True),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_each_way_of_ending_a_bootstrap_is_accepted(new_module, bootstrap_server, dm_server, ending):
    separate, finish_options, overtaking, late_answer = ENDINGS[ending]
    module, _, request = start(new_module, bootstrap_server)
    if not late_answer:
        bootstrap_server.answer_bootstrap_request(request, separate=separate)
    send_form(bootstrap_server, dm_server, ACCOUNT_AND_SERVER[:1])
    last_write = bootstrap_server.request(PUT, "/1/1", dm_settings(), content_format=TLV)
    finish = bootstrap_server.request(POST, "/bs", b"1" if "content_format" in finish_options else b"",
                                      **finish_options)
    before = len(bootstrap_server.received)
    bootstrap_server.send(last_write)
    if not overtaking:
        wait_until(lambda: bootstrap_server.answer_to(last_write, before), "the write's answer")
    bootstrap_server.send(finish)
    answers = [wait_until(lambda: bootstrap_server.answer_to(sent, before), "an answer")
               for sent in (last_write, finish)]
    assert [answer.code for answer in answers] == [CHANGED, CHANGED]
    if late_answer:
        bootstrap_server.answer_bootstrap_request(request)
    registered(module, dm_server)


def test_what_a_bootstrap_server_is_refused_and_that_it_still_finishes(new_module, bootstrap_server,
                                                                     dm_server):
    module, _, request = start(new_module, bootstrap_server)
    bootstrap_server.answer_bootstrap_request(request)
    settings_in_json = json.dumps({"bn": "/1/1/", "e": [{"n": "0", "v": DM_SERVER_ID}]}).encode()
    refused = [
        # A format that the client does not speak is named as such, so that the server can use
        # another one.
        ((PUT, "/1/1", settings_in_json), {"content_format": JSON}, UNSUPPORTED_FORMAT),
        ((PUT, "/1/1", settings_in_json), {"content_format": 110}, UNSUPPORTED_FORMAT),
        # Plain text has only "0" and "1" for a Boolean.
        ((PUT, "/0/1/1", b"false"), {"content_format": TEXT}, BAD_REQUEST),
        # This client speaks the bootstrap of the 1.0 servers, which has no Discover.
        ((GET, "/0", b""), {"accept": LINK_FORMAT}, BAD_REQUEST),
        # An empty last segment names something that does not exist.
        ((PUT, "/1/1", dm_settings()), {"content_format": TLV, "trailing_slash": True}, NOT_FOUND),
    ]
    for (method, path, payload), options, code in refused:
        assert bootstrap_server.ask(method, path, payload, **options).code == code, path
    send_form(bootstrap_server, dm_server, ACCOUNT_AND_SERVER)
    assert bootstrap_server.ask(POST, "/bs").code == CHANGED
    # A second Finish, such as one that a server repeats with a new message id, finishes nothing.
    assert bootstrap_server.ask(POST, "/bs").code == BAD_REQUEST
    registered(module, dm_server)


def test_a_bootstrap_over_dtls_after_a_delete_of_everything_registers(new_module, dm_server, tmp_path):
    identity, key = "bootstrap-device", b"a bootstrap key"
    server = DtlsBootstrapServer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, identity, key)
    try:
        module = new_module()
        folder = module.efs / "lwm2m/VLQ"
        (folder / "DEF").mkdir(parents=True)
        (folder / "DEF/object_list").write_text("")
        lines = ["[GENERAL]", "OPERATOR=CUSTOM", "EP_NAME=boot1", "APN_CLASS=1",
                 f"IDENTITY={identity}", f"SECRET={key.hex()}"]
        (folder / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
        (folder / "0_0_STS").write_text(f"0_0={server.uri}\n1_0=1\n", newline="\r\n")
        module.start().wait_until_booted()
        server.answer_bootstrap_request(server.wait_for_bootstrap_request())
        send_form(server, dm_server, [(DELETE, "/", b"", None), *ACCOUNT_AND_SERVER])
        assert server.ask(POST, "/bs", token_length=0).code == CHANGED
        wait_until(dm_server.registers, "a Register with the server that the bootstrap named")
        assert key.hex() not in module.trace().lower()
    finally:
        server.close()


# When the host's disable comes: before the Finish reaches the agent, with it, or as its 2.04
# leaves.
@pytest.mark.parametrize("when", ["before the Finish", "with the Finish", "at the Finish's answer"])
def test_a_disable_around_the_bootstrap_finish_leaves_its_configuration_whole_or_unused(
        new_module, bootstrap_server, dm_server, when):
    module, port, request = start(new_module, bootstrap_server)
    bootstrap_server.answer_bootstrap_request(request)
    send_form(bootstrap_server, dm_server, ACCOUNT_AND_SERVER)
    finish = bootstrap_server.request(POST, "/bs")
    before = len(bootstrap_server.received)
    if when == "before the Finish":
        port.ok("AT#LWM2MENA=0")
        wait_until(lambda: state_of(port) == DISABLED, "the agent disabled")
        # The server has not heard of it, and goes on writing.
        for method, path, payload, content_format in ACCOUNT_AND_SERVER:
            bootstrap_server.ask(method, path, payload_of(payload, bootstrap_server, dm_server),
                                 content_format=content_format)
    bootstrap_server.send(finish)
    if when == "at the Finish's answer":
        wait_until(lambda: bootstrap_server.answer_to(finish, before), "the Finish's answer")
    if when != "before the Finish":
        port.ok("AT#LWM2MENA=0")
    finished = wait_until(lambda: bootstrap_server.answer_to(finish, before), "the Finish's answer")
    wait_until(lambda: state_of(port) == DISABLED, "the agent disabled")
    if when == "before the Finish":
        assert finished.code == BAD_REQUEST, "a disabled agent finishes no bootstrap"
    elif when == "at the Finish's answer":
        assert finished.code == CHANGED
    registrations, requests = len(dm_server.registers()), len(bootstrap_server.requests_to("bs"))
    assert len(dm_server.sent(DELETE)) == registrations, "each registration is deleted"

    port.ok("AT#LWM2MENA=1")
    if finished.code == CHANGED:
        # Kept whole: saved as a finished bootstrap, and used without asking again.
        assert not unfinished_mark(module).exists()
        registered(module, dm_server)
        assert len(bootstrap_server.requests_to("bs")) == requests
    else:
        # Not used: nothing is registered until the bootstrap server has been asked again.
        again = wait_until(lambda: bootstrap_server.requests_to("bs")[requests:], "a new request")[0]
        assert len(dm_server.registers()) == registrations, "registered with an unfinished bootstrap"
        assert not unfinished_mark(module).exists()
        bootstrap_server.answer_bootstrap_request(again)
        send_form(bootstrap_server, dm_server, ACCOUNT_AND_SERVER)
        assert bootstrap_server.ask(POST, "/bs").code == CHANGED
        registered(module, dm_server)


# A second bootstrap in the same run, after the first finished and its server stopped taking the
# module: the host's disable before its Finish leaves nothing of it for the next registration.
@pytest.mark.xfail(reason="after a finished bootstrap every write is saved at once, so a second "
                   "bootstrap that never finishes is not dropped and its server is registered with",
                   strict=True)
def test_a_second_bootstrap_disabled_before_its_finish_leaves_nothing_for_the_next_registration(
        new_module, bootstrap_server, dm_server):
    named_by_the_second = Server()
    try:
        module, port, request = start(new_module, bootstrap_server)
        bootstrap_server.answer_bootstrap_request(request)
        send_form(bootstrap_server, dm_server, ACCOUNT_AND_SERVER)
        assert bootstrap_server.ask(POST, "/bs").code == CHANGED
        registered(module, dm_server)

        # The first server refuses from now on: after its rounds the agent asks again.
        def refuse(datagram):
            if len(datagram) >= 4 and datagram[0] >> 4 & 3 == CON:
                dm_server.relay.to_client(b"\x60\x83" + datagram[2:4])  # 4.03
        dm_server.relay.from_client = refuse
        requests = len(bootstrap_server.requests_to("bs"))
        module.control("clock speed 300")
        again = wait_until(lambda: bootstrap_server.requests_to("bs")[requests:], "a second request")
        module.control("clock speed 1")
        bootstrap_server.answer_bootstrap_request(again[0])
        second = [(PUT, "/0/1", dm_account(named_by_the_second), TLV), (PUT, "/1/1", dm_settings(), TLV)]
        for method, path, payload, content_format in second:
            assert bootstrap_server.ask(method, path, payload, content_format=content_format).code == CHANGED
        port.ok("AT#LWM2MENA=0")
        wait_until(lambda: state_of(port) == DISABLED, "the agent disabled")

        requests = len(bootstrap_server.requests_to("bs"))
        port.ok("AT#LWM2MENA=1")
        wait_until(lambda: named_by_the_second.registers() or
                   bootstrap_server.requests_to("bs")[requests:], "a registration or a new request")
        assert not named_by_the_second.registers(), "registered with an unfinished bootstrap"
    finally:
        named_by_the_second.relay.close()
