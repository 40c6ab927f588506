"""What servers and hosts leave in an agent's objects comes back at the next start, from the value
files of the operators' folders: instances and values, but not the writes that act, which would
set the clock back, silence the radio again or start an update over."""

import subprocess

import pytest

from test_lwm2m_agents import relay  # noqa: F401
from test_lwm2m_radio_window import ONLINE, sit_out_radio_window
from test_lwm2m_xml_objects import TANK, serve_through
from waiting import wait_until

TIME_SET = 1_800_000_000
# Nothing listens there: the download fails at once.
DEAD_URI = "http://127.0.0.1:9/package.bin"


def install_agent(module, uri):
    """An operator's agent with installed defaults, whose changes go to CUR/."""
    folder = module.efs / "lwm2m/VLQ"
    (folder / "DEF").mkdir(parents=True)
    lines = ["[GENERAL]", "OPERATOR=CUSTOM", "EP_NAME=keeper", "APN_CLASS=1"]
    (folder / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    defaults = {
        "object_list": "0_1\n1_1\n",
        "0_1": f"0_0={uri}\n1_0=0\n2_0=3\n10_0=101\n",
        "1_1": "0_0=101\n1_0=86400\n7_0=U\n",
    }
    for name, text in defaults.items():
        (folder / "DEF" / name).write_text(text, newline="\r\n")
    (module.efs / "XML").mkdir()
    (module.efs / "XML/30001.xml").write_text(TANK, newline="\r\n")
    return folder


@pytest.mark.slow
def test_what_a_server_left_comes_back_but_not_what_it_did(new_module, relay):  # noqa: F811
    ask = serve_through(relay)

    def read(path):
        try:
            return ask("get", path)
        except subprocess.SubprocessError:
            return None

    def put(path, text):
        return ask("put", path, "-t", "0", "-e", text)

    module = new_module()
    folder = install_agent(module, f"coap://127.0.0.1:{relay.port}")
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")

    assert ask("post", "/30001", "-t", "11542", "-e", "%C1%04x") == b"", "instance 0"
    assert put("/30001/0/4", "left by the server") == b""
    assert put("/3/0/14", "+02:00") == b""
    assert put("/3/0/13", str(TIME_SET)) == b""
    assert put("/5/0/1", DEAD_URI) == b""
    wait_until(lambda: read("/5/0/5") not in (None, b"0"), "the failed download's result")
    assert read("/5/0/3") == b"0"

    assert put("/10/0/1", "1") == b""
    sit_out_radio_window(module)
    saved = (folder / "CUR/3_0").read_text()
    assert "14_0=+02:00" in saved and "13_0=" in saved
    assert "left by the server" in (folder / "CUR/30001_0").read_text()

    module.advance(3600)
    module.power_cycle()
    module.wait_for_trace(r"Loading values from files")
    module.wait_for_trace(r"Client status REGISTERED")
    assert read("/30001/0/4") == b"left by the server"
    assert read("/3/0/14") == b"+02:00"
    assert int(read("/3/0/13")) >= TIME_SET + 3600, "the clock is not set back"
    assert read("/5/0/3") == b"0"
    assert "Received New URI to download." not in module.boot_trace(), "no update starts over"
    for _ in range(10):
        module.advance(1)
        assert module.control("mode") == ONLINE, "the window is not opened again"
    assert not list(folder.glob("CUR/cp_*")), "no copies are left"


def test_an_instance_that_a_host_made_comes_back_with_its_values(new_module, relay):  # noqa: F811
    ask = serve_through(relay)
    module = new_module()
    folder = install_agent(module, f"coap://127.0.0.1:{relay.port}")
    lines = ["[GENERAL]", "OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1", "EP_ID_VALUE=1",
             "EP_NAME=maker1", "APN_CLASS=1"]
    (folder / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    module.start().wait_until_booted()

    def enabled():
        port = module.at().synchronise().wait_for_command("#LWM2MNEWINST")
        port.ok("AT+CMEE=1")
        module.wait_for_trace(r"Waiting for primitive!")
        port.ok("AT#LWM2MENA=1")
        module.wait_for_trace(r"Client status REGISTERED")
        return port

    port = enabled()
    port.ok("AT#LWM2MNEWINST=0,30001,3")
    port.ok("AT#LWM2MSET=0,30001,3,0,0,42")
    assert ask("put", "/30001/3/4", "-t", "0", "-e", "noted") == b""

    module.power_cycle()
    port = enabled()
    assert port.ok("AT#LWM2MGET=0,30001,3,0,0") == ["#LWM2MGET: 42"]
    assert ask("get", "/30001/3/0") == b"42"
    assert ask("get", "/30001/3/4") == b"noted"
