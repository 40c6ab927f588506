"""What the maker's agent says on its own to a host on an AT port: its status lines once the server
has switched them on, and the ring of a push SMS that wakes an idle session."""

import pytest

from command_sms import deliver_pdu
from test_lwm2m_commands import DELETE, END, RING, Server, notices, state_of
from test_lwm2m_peers import post
from waiting import wait_until

SENDER = "+393331234567"
CON_PUT = b"\x40\x03"
ACK_CHANGED = b"\x60\x44"


def configure(module, uri, *extra):
    lines = ["[GENERAL]", "OPERATOR=VARLO", "EP_ID=1", "EP_NAME=maker1", "APN_CLASS=1", *extra]
    (module.efs / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    (module.efs / "VLQ").mkdir()
    (module.efs / "VLQ/0_0_STS").write_text(f"0_0={uri}\n1_0=0\n", newline="\r\n")


@pytest.fixture
def server():
    server = Server()
    yield server
    server.relay.close()


def started(new_module, server, *extra):
    module = new_module()
    uri = f"coap://127.0.0.1:{server.relay.port}"
    configure(module, uri, *extra)
    module.start().wait_until_booted()
    port = module.at().synchronise().wait_for_command("#LWM2MENA")
    port.ok("AT+CMEE=1")
    module.wait_for_trace(r"Waiting for primitive!")
    return module, port, uri


def switch_status_lines_on(server):
    """The server's Write of 1 into resource instance 1 (the URC output) of /33211/0/0, in TLV."""
    options = b"\xb5" + b"33211" + b"\x01" + b"0" + b"\x01" + b"0" + b"\x12\x2d\x16"
    server.relay.to_client(CON_PUT + b"SL" + options + b"\xff" + b"\x83\x00\x41\x01\x01")
    wait_until(lambda: any(sent and data[:4] == ACK_CHANGED + b"SL" for sent, data in server.relay.seen),
               "the answer to the Write")


def wait_for_lines(port, *wanted):
    """The unsolicited lines, in this order; other lines may come between them."""
    for line in wanted:
        port.wait_for_notice(line)


def test_status_lines_reach_the_port_once_the_server_has_switched_them_on(new_module, server):
    module, port, uri = started(new_module, server)
    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")
    state_of(port)
    assert not [line for line in port.notices if line.startswith("LWM2M-")], "off after a start"

    switch_status_lines_on(server)
    port.ok("AT#LWM2MENA=0")
    wait_until(lambda: server.sent(DELETE), "a De-register")
    wait_for_lines(port, rf'LWM2M-VLQ:"DEREGISTERED",SSID=\d+,"{uri}"', 'LWM2M-VLQ:"CLIENT_DISABLED"')

    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: len(server.registers()) == 2, "a second Register")
    wait_for_lines(port, rf'LWM2M-VLQ:"REGISTERING",SSID=\d+,"{uri}"',
                   rf'LWM2M-VLQ:"REGISTERED",SSID=\d+,"{uri}"')


def test_a_push_sms_rings_an_idle_session_and_its_request_waits_for_the_ack(new_module, server):
    module, port, _ = started(new_module, server, "[SECURITY_OBJECT]", f"DM_SERVER_SMS_NUM={SENDER}")
    port.ok("AT#LWM2MENA=1,1,1")
    wait_until(lambda: notices(module, RING) == ["REG"], "the ring of the registration")
    port.ok("AT#LWM2MACK=1")
    wait_until(server.registers, "a Register")
    # A request takes the turn that would end the session, so none is sent meanwhile.
    wait_until(lambda: notices(module, END), "the end of the session")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"IDLE"'

    # The server asks for an Update by SMS.
    module.control(f"sms deliver {deliver_pdu(SENDER, data=post('1', '1', '8'))}")
    wait_until(lambda: notices(module, RING) == ["REG", "SMS"], "the ring of the SMS")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'
    module.advance(10)
    state_of(port)
    assert not server.updates(), "the Update waits for the host"

    port.ok("AT#LWM2MACK=1")
    wait_until(server.updates, "the Update")
