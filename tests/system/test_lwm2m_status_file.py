"""The status file 0_0_STS names the server of the maker's agent, as docs/lwm2m-agents.md shows it,
in each layout of the agent's files. Where the configuration lies decides the layout: beside it in
the root, the status file is read with no other value file; under lwm2m/VLQ/, only beside the
installed defaults of DEF/, whose account it points at its server."""

import pytest

from test_lwm2m_agents import answer_register_and_update, posts, relay  # noqa: F401
from waiting import wait_until

CONFIGURATION = ["[GENERAL]", "OPERATOR=CUSTOM", "EP_NAME=dev1", "APN_CLASS=1"]
# Nothing listens there: a Register that follows the installed account goes nowhere.
DEAD_URI = "coap://127.0.0.1:9"


def install(module, files: dict):
    for name, lines in files.items():
        path = module.efs / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join([*lines, ""]), newline="\r\n")


def status(uri: str) -> list:
    return [f"0_0={uri}", "1_0=0"]


def installed_account(folder: str) -> dict:
    """One management server's account and settings, at an address that the status file replaces."""
    return {
        f"{folder}/DEF/object_list": ["0_1", "1_1"],
        f"{folder}/DEF/0_1": [f"0_0={DEAD_URI}", "1_0=0", "2_0=3", "10_0=101"],
        f"{folder}/DEF/1_1": ["0_0=101", "1_0=86400", "7_0=U"],
    }


LAYOUTS = {
    "in the root": lambda uri: {
        "lwm2m_VLQ.ini": CONFIGURATION,
        "VLQ/0_0_STS": status(uri),
    },
    # The configuration in the root, and lwm2m/ there: the agent's folder moves under it.
    "in the root, with lwm2m/": lambda uri: {
        "lwm2m_VLQ.ini": CONFIGURATION,
        "lwm2m/VLQ/0_0_STS": status(uri),
    },
    "under lwm2m/VLQ/": lambda uri: {
        "lwm2m/VLQ/lwm2m_VLQ.ini": CONFIGURATION,
        "lwm2m/VLQ/0_0_STS": status(uri),
        **installed_account("lwm2m/VLQ"),
    },
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_status_file_names_the_server_that_the_agent_registers_with(new_module, relay,  # noqa: F811
                                                                         layout):
    answer_register_and_update(relay)
    module = new_module()
    install(module, LAYOUTS[layout](f"coap://127.0.0.1:{relay.port}"))
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"ep=dev1" in posts(relay)[0]
    module.wait_for_trace(r"Client status REGISTERED")


def test_under_lwm2m_vlq_a_status_file_without_defaults_names_no_server(new_module):
    module = new_module()
    install(module, {"lwm2m/VLQ/lwm2m_VLQ.ini": CONFIGURATION,
                     "lwm2m/VLQ/0_0_STS": status(DEAD_URI)})
    module.start()
    # The configuration names no host, and the status file is not read in this layout.
    assert module.wait_for_trace(r"Server URI: (\S*)")[1] == "coaps://:5684"
