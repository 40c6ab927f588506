"""A host drives an object that an XML file describes through the #LWM2M commands, while the
maker's server observes it and executes its resource."""

import struct

from test_lwm2m_commands import configure_maker, server, state_of  # noqa: F401
from test_secure_world import parser
from waiting import wait_until

PUMP = """<?xml version="1.0" encoding="UTF-8"?>
<LWM2M xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Object ObjectType="MODefinition">
    <Name>Pump</Name>
    <ObjectID>30002</ObjectID>
    <MultipleInstances>Multiple</MultipleInstances>
    <Mandatory>Optional</Mandatory>
    <Resources>
      <Item ID="0"><Name>Flow</Name><Operations>R</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type>Integer</Type></Item>
      <Item ID="1"><Name>Start</Name><Operations>E</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type></Type></Item>
    </Resources>
  </Object>
</LWM2M>
"""

LABEL = """<?xml version="1.0" encoding="UTF-8"?>
<LWM2M xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Object ObjectType="MODefinition">
    <Name>Label</Name>
    <ObjectID>30003</ObjectID>
    <MultipleInstances>Multiple</MultipleInstances>
    <Mandatory>Optional</Mandatory>
    <Resources>
      <Item ID="0"><Name>Text</Name><Operations>R</Operations>
        <MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory>
        <Type>String</Type></Item>
    </Resources>
  </Object>
</LWM2M>
"""

OBSERVE_TOKEN, EXECUTE_TOKEN = b"\x7a", b"\x7b"
CONTENT, CHANGED = 0x45, 0x44


def request(code: int, message_id: int, token: bytes, *path: str, observe=False) -> bytes:
    """A confirmable request with a one-byte token, the Observe option and the Uri-Path."""
    datagram = bytes([0x41, code]) + struct.pack("!H", message_id) + token
    last = 0
    if observe:
        datagram += b"\x60"  # Observe (6), registering: no value.
        last = 6
    for segment in path:
        datagram += bytes([(11 - last) << 4 | len(segment)]) + segment.encode()
        last = 11
    return datagram


def answers(server, code: int, token: bytes) -> list:
    """What the client sent with this code and token: answers and notifications alike."""
    return [data for sent, data in server.relay.seen
            if sent and len(data) > 4 and data[1] == code and data[4:5] == token]


def enabled(module, server, registers):
    port = module.at().synchronise().wait_for_command("#LWM2MNEWINST")
    port.ok("AT+CMEE=1")
    module.wait_for_trace(r"Waiting for primitive!")
    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: len(server.registers()) == registers, "a Register")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"', "the agent active")
    return port


def described(new_module, server, name, description):
    module = new_module()
    configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
    folder = module.efs / "XML"
    folder.mkdir(parents=True)
    (folder / name).write_text(description, newline="\r\n")
    return module.start().wait_until_booted()


def test_a_hosts_values_reach_the_observing_server_and_outlive_a_reboot(new_module, server):
    module = described(new_module, server, "30002.xml", PUMP)
    port = enabled(module, server, 1)

    assert port.command("AT#LWM2MGET=0,30002,0,0,0").result == "+CME ERROR: 3", "no instance"
    port.ok("AT#LWM2MNEWINST=0,30002,0")
    assert port.command("AT#LWM2MNEWINST=0,30002,0").result == "+CME ERROR: 3", "made already"
    assert port.ok("AT#LWM2MGET=0,30002,0,0,0") == ["#LWM2MGET: 0"]

    server.relay.to_client(request(0x01, 0x5101, OBSERVE_TOKEN, "30002", "0", "0", observe=True))
    wait_until(lambda: answers(server, CONTENT, OBSERVE_TOKEN), "the answer to the observation")

    # The notice waits for a turn of the client; the clock's steps give it one.
    port.ok("AT#LWM2MSET=0,30002,0,0,0,42")
    def notified():
        module.advance(1)
        return len(answers(server, CONTENT, OBSERVE_TOKEN)) > 1
    wait_until(notified, "a notification of the new value")
    assert port.ok("AT#LWM2MGET=0,30002,0,0,0") == ["#LWM2MGET: 42"]

    server.relay.to_client(request(0x02, 0x5102, EXECUTE_TOKEN, "30002", "0", "1"))
    wait_until(lambda: answers(server, CHANGED, EXECUTE_TOKEN), "the answer to the execution")
    def executed():
        state_of(port)
        return any('#LWM2MINFO: "GEN","EXEC: /30002/0/1/0"' in line for line in port.notices)
    wait_until(executed, "the execution's line")

    stored = module.efs / "VLQ/custom/30002_0_0_0"
    assert stored.read_bytes() == struct.pack("<i", 42)
    module.power_cycle()
    port = enabled(module, server, 2)
    assert b"</30002/0>" in server.registers()[-1], "the instance is made again"
    assert port.ok("AT#LWM2MGET=0,30002,0,0,0") == ["#LWM2MGET: 42"]


# The modem's AT-parser service asks the agent's state and sets a value through the boot task's
# LWM2M handle.
GET_STAT, SET, TEXT_VALUE = 4, 5, 2


def test_the_modems_parser_service_reaches_the_makers_agent(new_module, server):
    module = described(new_module, server, "30003.xml", LABEL)
    port = enabled(module, server, 1)
    port.ok("AT#LWM2MNEWINST=0,30003,0")

    assert parser(module, GET_STAT)[:2] == (0, 0)
    module.wait_for_trace(r"lwm2mCbk 8")
    assert parser(module, SET, TEXT_VALUE, 30003, 0, b"tank 7".hex())[:2] == (0, 0)
    stored = module.efs / "VLQ/custom/30003_0_0_0"
    wait_until(lambda: stored.exists() and stored.read_bytes() == b"tank 7", "the value set")
    assert port.ok("AT#LWM2MGET=2,30003,0,0,0") == ["#LWM2MGET: tank 7"]
    assert parser(module, SET, TEXT_VALUE, 30003, 0, "")[:2] == (1, 47), "an empty text"


def test_a_string_that_the_host_sets_is_kept_with_its_escapes_decoded(new_module, server):
    module = described(new_module, server, "30003.xml", LABEL)
    port = enabled(module, server, 1)
    port.ok("AT#LWM2MNEWINST=0,30003,0")
    port.ok('AT#LWM2MSET=2,30003,0,0,0,"say \\22hi\\22"')
    assert port.ok("AT#LWM2MGET=2,30003,0,0,0") == ['#LWM2MGET: say "hi"']
    assert (module.efs / "VLQ/custom/30003_0_0_0").read_bytes() == b'say "hi"'
