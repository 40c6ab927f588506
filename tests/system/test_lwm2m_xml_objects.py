"""Objects that customer programs describe in XML files are served to the server, and what it
writes to them outlives a reboot."""

import struct

from coap_peer import payload_of
from test_lwm2m_agents import answer_register_and_update, configure, posts, relay  # noqa: F401
from test_lwm2m_objects import Server
from test_lwm2m_peers import TLV, is_request, run
from udp_relay import OneEndpoint
from waiting import wait_until

TANK = """<?xml version="1.0" encoding="UTF-8"?>
<LWM2M xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Object ObjectType="MODefinition">
    <Name>Tank</Name>
    <ObjectID>30001</ObjectID>
    <MultipleInstances>Multiple</MultipleInstances>
    <Mandatory>Optional</Mandatory>
    <Resources>
      <Item ID="0"><Name>Level</Name><Operations>R</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type>Integer</Type></Item>
      <Item ID="3"><Name>Set point</Name><Operations>W</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type>Integer</Type></Item>
      <Item ID="4"><Name>Note</Name><Operations>RW</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type>String</Type></Item>
    </Resources>
  </Object>
</LWM2M>
"""


def is_acknowledgement(datagram: bytes) -> bool:
    return len(datagram) >= 4 and datagram[0] >> 4 & 0b11 == 2


def serve_through(relay):
    """The relay answers Register and Update, and passes the rest to coap-client."""
    answer_register_and_update(relay)
    registration = relay.from_client
    # Each run of coap-client draws its message IDs afresh, and all come from the relay's address.
    endpoint = OneEndpoint(relay, Server.next_message_id)
    asked = {"id": None}  # The message ID, as the module sees it, of coap-client's last request.

    def ask_on(datagram):
        endpoint.from_peer(datagram)
        asked["id"] = endpoint.ours.get((relay.peer, datagram), datagram[2:4])

    def pass_on(datagram):
        if is_request(datagram):
            registration(datagram)
        elif is_acknowledgement(datagram) and datagram[2:4] != asked["id"]:
            # A late answer to a retransmission of a coap-client that has gone: each starts with
            # the same token, so the next one would take it for its own.
            pass
        else:
            endpoint.from_client(datagram)
    relay.from_client = pass_on
    relay.from_peer = ask_on

    def ask(method, path, *options) -> bytes:
        uri = f"coap://127.0.0.1:{relay.peer_port}{path}"
        return run("coap-client-notls", "-m", method, "-o", "-", *options, uri).removesuffix(b"\n")
    return ask


def test_a_described_object_is_served_and_keeps_what_the_server_wrote(new_module, relay):
    ask = serve_through(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    folder = module.efs / "XML"
    folder.mkdir(parents=True)
    (folder / "30001.xml").write_text(TANK, newline="\r\n")
    (folder / "broken.xml").write_text("<LWM2M><Name>a</Units></Name></LWM2M>")
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"</30001>" in payload_of(posts(relay)[0])
    module.wait_for_trace(r"ERROR - End tag </Units> was unexpected \(</Name> was expected\)")
    module.wait_for_trace(r"Failed to parse XML file XML/broken.xml")
    module.wait_for_trace(r"Client status REGISTERED")

    assert ask("post", "/30001", "-t", TLV, "-e", "%C1%04x") == b"", "instance 0, with a note"
    assert ask("get", "/30001/0/4") == b"x"
    assert ask("get", "/30001/0/0") == b"0"
    assert ask("put", "/30001/0/3", "-t", "0", "-e", "12") == b""
    assert ask("put", "/30001/0/4", "-t", "0", "-e", "kept in memory") == b""
    assert ask("get", "/30001/0/4") == b"kept in memory"
    assert ask("get", "/30001/0/3").startswith(b"4.04"), "write-only"
    stored = module.efs / "VLQ/custom/30001_0_3_0"
    wait_until(stored.exists, "the set point's file")
    assert stored.read_bytes() == struct.pack("<i", 12)

    registers = len(posts(relay))
    module.power_cycle()
    wait_until(lambda: len(posts(relay)) > registers, "a Register after the reboot")
    assert b"</30001/0>" in payload_of(posts(relay)[-1]), "the instance is made again"
    module.wait_for_trace(r"Client status REGISTERED")
    assert ask("get", "/30001/0/0") == b"0"
    assert ask("get", "/30001/0/4") == b"", "read-write values live in memory only"
    assert stored.read_bytes() == struct.pack("<i", 12)
