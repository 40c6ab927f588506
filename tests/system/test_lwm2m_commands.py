"""The maker's agent, driven by a host with the #LWM2M commands."""

import pytest

from test_lwm2m_carriers import PUT, request, tlv
from test_lwm2m_peers import ACK_CHANGED, ACK_CREATED, CON_POST, is_request
from udp_relay import Relay
from waiting import wait_until

POST, DELETE, ACK_DELETED = 2, 4, b"\x60\x42"
RING, END = "14", "15"  # The modem's codes of the LWM2M notices.


def configure_maker(module, uri):
    lines = ["[GENERAL]", "OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1", "EP_ID_VALUE=1",
             "EP_NAME=maker1", "APN_CLASS=1"]
    (module.efs / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    status = module.efs / "VLQ"
    status.mkdir(parents=True, exist_ok=True)
    (status / "0_0_STS").write_text(f"0_0={uri}\n1_0=0\n", newline="\r\n")


class Server:
    """Answers Register, Update and De-register, and keeps what the client sent."""

    def __init__(self):
        self.relay = Relay()
        self.relay.from_client = self._answer

    def _answer(self, datagram):
        if is_request(datagram) and b"ep=" in datagram:
            self.relay.to_client(ACK_CREATED + datagram[2:4] + b"\x82rd\x02id")
        elif is_request(datagram):
            self.relay.to_client(ACK_CHANGED + datagram[2:4])
        elif is_request(datagram, DELETE):
            self.relay.to_client(ACK_DELETED + datagram[2:4])

    def sent(self, code, registers=None) -> list:
        return [data for sent, data in self.relay.seen if sent and is_request(data, code)
                and (registers is None or (b"ep=" in data) == registers)]

    def registers(self):
        return self.sent(POST, registers=True)

    def updates(self):
        return self.sent(POST, registers=False)


@pytest.fixture
def server():
    server = Server()
    yield server
    server.relay.close()


@pytest.fixture
def maker(new_module, server):
    module = new_module()
    configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
    module.start().wait_until_booted()
    port = module.at().synchronise().wait_for_command("#LWM2MENA")
    port.ok("AT+CMEE=1")
    module.wait_for_trace(r"Waiting for primitive!")
    return module, port


def notices(module, code) -> list:
    return [word.partition(":")[2] for word in module.control("at notices").split()
            if word.startswith(code + ":")]


def state_of(port) -> str:
    return port.ok("AT#LWM2MSTAT")[0]


@pytest.mark.slow
def test_the_makers_agent_registers_only_once_enabled(maker, server):
    module, port = maker
    assert state_of(port) == '#LWM2MGETSTAT: 0,"DIS"'
    assert port.ok("AT#LWM2MENA?") == ["#LWM2MENA: 0"]
    assert not server.registers(), "a disabled agent stays silent"

    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")
    assert b"ep=maker1" in server.registers()[0]
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'
    assert port.ok("AT#LWM2MENA?") == ['#LWM2MENA: 1,1,0,5,5,"ACTIVE"']
    assert (module.efs / "lwm2m_enabled").read_text() == "1,0,5,5"

    # An enable that changes nothing is refused, and the commands go on working.
    assert port.command("AT#LWM2MENA=1").result == "+CME ERROR: 3"
    assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'

    port.ok("AT#LWM2MENA=0")
    wait_until(lambda: server.sent(DELETE), "a De-register")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")
    assert not (module.efs / "lwm2m_enabled").exists()

    # And once more: the agent registers again.
    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: len(server.registers()) == 2, "a second Register")


def test_acknowledge_mode_sends_nothing_before_the_hosts_ack(maker, server):
    module, port = maker
    port.ok("AT#LWM2MENA=1,1,1")
    wait_until(lambda: notices(module, RING) == ["REG"], "the ring of the registration")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'
    module.advance(30)
    # Each answer takes a turn of the agent's loop, which would have sent the Register.
    state_of(port)
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'
    assert not server.registers()
    # Only an accept is an acknowledgement: the 0 that the command takes does nothing, and says so.
    assert port.command("AT#LWM2MACK=0").result == "+CME ERROR: 3"
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'

    port.ok("AT#LWM2MACK=1")
    wait_until(server.registers, "a Register")
    module.wait_for_trace(r"Client STATE: \w+ -> REGISTERED")

    # Five seconds without traffic end the session; the next Update rings again.
    wait_until(lambda: notices(module, END), "the end of the session")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"IDLE"'
    module.advance(300)
    wait_until(lambda: notices(module, RING) == ["REG", "UPD"], "the ring of the Update")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'
    state_of(port)
    assert not server.updates(), "the Update waits for the host"

    port.ok("AT#LWM2MACK=1")
    wait_until(server.updates, "the Update")
    assert len(server.registers()) == 1
    wait_until(lambda: len(notices(module, END)) == 2, "the end of the second session")


def test_commands_check_their_parameters(maker):
    module, port = maker
    cases = [
        ("AT#LWM2MENA=1,7", "+CME ERROR: 3"),
        ("AT#LWM2MENA=0,1", "+CME ERROR: 4"),
        ("AT#LWM2MENA=2", "+CME ERROR: 3"),
        ("AT#LWM2MENA=1,1,0,256", "+CME ERROR: 3"),
        ("AT#LWM2MENA=1,1,1,5,5,5", "+CME ERROR: 4"),
        ("AT#LWM2MACK=2", "+CME ERROR: 3"),
        ("AT#LWM2MACK?", "+CME ERROR: 4"),
        ("AT#LWM2MGET=4,3,0,1,0", "+CME ERROR: 4"),
        ("AT#LWM2MSET=3,1,0,1,0,\"ABC\"", "+CME ERROR: 4"),
        ("AT#LWM2MSET=0,65539,0,1,0,5", "+CME ERROR: 3"),
        ("AT#LWM2MGET=0,1,0,1", "+CME ERROR: 3"),
        ("AT#LWM2MNEWINST=0,6,1", "+CME ERROR: 3"),
        ("AT#LWM2MNEWINST=1,32001,0", "+CME ERROR: 3"),
        ("AT#LWM2MMON=1,0", "+CME ERROR: 3"),
        ("AT#LWM2MSTAT?", "+CME ERROR: 4"),
    ]
    for line, result in cases:
        assert port.command(line).result == result, line
    assert port.ok("AT#LWM2MENA=?") == ["#LWM2MENA: (0,1),(1-6),(0,1),(1-100),(1-100)"]
    assert port.ok("AT#LWM2MNEWINST=?") == ["#LWM2MNEWINST: (0),(7-65535),(0-65535)"]
    assert len(port.ok("AT#LWM2MSET=?")) == 4


def test_set_get_and_monitoring_reach_the_enabled_agent(maker, server):
    module, port = maker
    assert port.command("AT#LWM2MSET=0,3,0,9,0,60").result == "+CME ERROR: 3", "disabled"
    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")

    # The battery level, a preset of the custom value store; a core resource is no store item.
    port.ok("AT#LWM2MSET=0,3,0,9,0,60")
    assert port.ok("AT#LWM2MGET=0,3,0,9,0") == ["#LWM2MGET: 60"]
    assert port.command("AT#LWM2MGET=0,3,0,999,0").result == "+CME ERROR: 3"
    assert port.command("AT#LWM2MSET=0,1,1,1,0,600").result == "+CME ERROR: 3"

    port.ok("AT#LWM2MMON=1,1")
    port.ok("AT#LWM2MMON=1,3")
    assert port.ok("AT#LWM2MMON?") == ['#LWM2MMON: "1"', '#LWM2MMON: "3"']
    # The agent raises one event until a turn of its loop passes without a request, so a change
    # right after another event may go unannounced; the clock's steps give it such turns. The
    # state request waits behind the change, whose notice thus comes while a command is under way.
    def announced(values=iter(range(100))):
        port.ok(f"AT#LWM2MSET=0,3,0,9,0,{next(values)}")
        assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'
        module.advance(1)
        module.advance(1)
        return any('#LWM2MMON: UPD,"/3/0/9/' in line for line in port.notices)
    wait_until(announced, "a monitoring notice")

    # A server's write of a watched object's resource: the lifetime of its Server instance.
    lifetime = bytes([0xB1]) + b"1" + bytes([0x01]) + b"1" + bytes([0x01]) + b"1"
    server.relay.to_client(b"\x40\x03LT" + lifetime + b"\x10\xff" + b"120")
    def written():
        state_of(port)
        return any('#LWM2MMON: UPD,"/1/1/1/0"' in line for line in port.notices)
    wait_until(written, "the notice of the server's write")

    port.ok("AT#LWM2MMON=0,3")
    assert port.ok("AT#LWM2MMON?") == ['#LWM2MMON: "1"']
    assert port.command("AT#LWM2MMON=0,3").result == "+CME ERROR: 3", "watched no more"


def test_a_program_enables_the_makers_agent(new_module, server):
    module = new_module().install_program("lwm2m_checks", delay=3)
    configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
    module.start().wait_until_booted()
    module.expect_checks_pass()
    assert b"ep=maker1" in server.registers()[0]
    assert "]:LWM2M REGISTERED" in module.boot_trace()


@pytest.mark.parametrize("psm", [1, 0])
def test_only_power_saving_brings_an_enabled_agent_back_enabled(maker, server, psm):
    module, port = maker
    module.control(f"psm enabled={psm}")
    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")
    module.power_cycle()
    # Without power saving the start task removes the flag file before the agent looks.
    flag = "present" if psm else "not present"
    module.wait_for_trace(rf"file lwm2m_enabled is {flag}")
    port = module.at().synchronise().wait_for_command("#LWM2MSTAT")
    if psm:
        wait_until(lambda: len(server.registers()) == 2, "a Register after the restart")
        assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'
    else:
        assert state_of(port) == '#LWM2MGETSTAT: 0,"DIS"'
        assert len(server.registers()) == 1


def test_after_an_update_of_the_makers_server_the_agent_reports_back_unasked(new_module, server):
    module = new_module()
    configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
    for flag in ("FOTA_SUCCESS", "FOTA_LWM2M_VLQ"):
        (module.efs / flag).write_text("")
    module.start().wait_until_booted()
    wait_until(server.registers, "a Register")
    assert "FOTA_LWM2M: Enable VLQ LWM2M AGENT" in module.boot_trace()


def test_without_a_context_the_makers_agent_gives_up_and_a_host_enables_it_again(maker, server):
    module, port = maker
    module.control("data refuse on")
    port.ok("AT#LWM2MENA=1")
    module.wait_for_trace(r"--VLQ activating context")

    # Each activation tries for 90 s of the module's time; the second failure gives up.
    def given_up():
        module.advance(30)
        return "--VLQ !!!CLIENT CRITICAL CONDITION!!!" in module.boot_trace()
    wait_until(given_up, "the give-up")
    # The host hears of it although it never asked for the status lines.
    assert port.wait_for_notice(r'LWM2M-VLQ:"FORCE_EXIT"')
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")
    assert port.ok("AT#LWM2MENA?") == ["#LWM2MENA: 0"]
    assert not (module.efs / "lwm2m_enabled").exists()
    assert "Terminating task" not in module.boot_trace(), "the maker's task stays"
    attempts = module.boot_trace().count("--VLQ activating context")
    module.advance(200)
    state_of(port)
    assert module.boot_trace().count("--VLQ activating context") == attempts, "a disabled agent rests"
    assert not server.registers()

    module.control("data refuse off")
    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'


def test_a_disable_in_idle_ends_in_a_de_register_once_the_host_accepts(maker, server):
    module, port = maker
    port.ok("AT#LWM2MENA=1,1,1")
    wait_until(lambda: notices(module, RING) == ["REG"], "the ring of the registration")
    port.ok("AT#LWM2MACK=1")
    wait_until(lambda: notices(module, END), "the end of the session")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"IDLE"'

    port.ok("AT#LWM2MENA=0")
    wait_until(lambda: notices(module, RING) == ["REG", "DRG"], "the ring of the De-register")
    assert not server.sent(DELETE), "the De-register waits for the host"
    assert port.command("AT#LWM2MACK=0").result == "+CME ERROR: 3"
    assert state_of(port) == '#LWM2MGETSTAT: 1,"DEREG"'
    port.ok("AT#LWM2MACK=1")
    wait_until(lambda: server.sent(DELETE), "a De-register")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")

    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: len(server.registers()) == 2, "a second Register")


@pytest.mark.parametrize("answer", ["at once", "after the disable"])
def test_a_disable_right_after_the_enable_disables_and_leaves_no_registration(maker, server,
                                                                               answer):
    module, port = maker
    held = []
    if answer == "after the disable":
        answer_now = server.relay.from_client

        def hold_the_first_register(datagram):
            if is_request(datagram) and b"ep=" in datagram and not held:
                held.append(datagram)
            else:
                answer_now(datagram)
        server.relay.from_client = hold_the_first_register
    port.ok("AT#LWM2MENA=1")
    if answer == "after the disable":
        wait_until(lambda: held, "the Register")
    port.ok("AT#LWM2MENA=0")
    if held:
        server.relay.to_client(ACK_CREATED + held[0][2:4] + b"\x82rd\x02id")
        wait_until(lambda: server.sent(DELETE), "the De-register of the late registration")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")
    registrations = len(server.registers())
    assert len(server.sent(DELETE)) == registrations, "each registration is deleted"

    # The agent is not held in its deregistration: it is enabled again and acknowledges.
    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: len(server.registers()) > registrations, "a new Register")
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"ACTIVE"'


def start_bootstrapping_maker(new_module, server):
    """A maker's agent whose only server is a bootstrap server, started and waiting for its enable."""
    module = new_module()
    configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
    folder = module.efs / "lwm2m/VLQ"
    (folder / "DEF").mkdir(parents=True)
    (folder / "DEF/object_list").write_text("")
    (module.efs / "lwm2m_VLQ.ini").rename(folder / "lwm2m_VLQ.ini")
    (folder / "0_0_STS").write_text(f"0_0=coap://127.0.0.1:{server.relay.port}\n1_0=1\n",
                                    newline="\r\n")
    module.start().wait_until_booted()
    port = module.at().synchronise().wait_for_command("#LWM2MENA")
    port.ok("AT+CMEE=1")
    module.wait_for_trace(r"Waiting for primitive!")
    return module, port


def bootstrap_write(server, message_id: int, path: str, payload: bytes):
    """A CON PUT of TLV, and its 2.04."""
    server.relay.to_client(request(PUT, message_id, path, payload))
    wait_until(lambda: any(sent and data[:2] == ACK_CHANGED and data[2:4] == message_id.to_bytes(2, "big")
                           for sent, data in server.relay.seen), f"the answer to {path}")


@pytest.mark.parametrize("written", [False, True])
def test_a_disable_while_the_agent_asks_its_bootstrap_server_disables_it(new_module, server,
                                                                       written):
    module, port = start_bootstrapping_maker(new_module, server)
    port.ok("AT#LWM2MENA=1")
    wait_until(lambda: server.sent(POST), "the bootstrap request")
    if written:
        # The server has given an account, which the agent has not begun to register with.
        account = tlv(0, "coap://127.0.0.1:9") + tlv(1, False) + tlv(2, 3) + tlv(10, 102)
        bootstrap_write(server, 0x100, "/0/1", account)
        bootstrap_write(server, 0x101, "/1", tlv(1, tlv(0, 102) + tlv(1, 300) + tlv(7, "U"), kind=0))
    port.ok("AT#LWM2MENA=0")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")
    port.ok("AT#LWM2MENA=1")


def test_a_disable_while_the_agent_waits_for_the_host_disables_it(maker, server):
    module, port = maker
    port.ok("AT#LWM2MENA=1,1,1")
    wait_until(lambda: notices(module, RING) == ["REG"], "the ring of the registration")
    assert state_of(port) == '#LWM2MGETSTAT: 1,"WAIT"'
    port.ok("AT#LWM2MENA=0")
    wait_until(lambda: state_of(port) == '#LWM2MGETSTAT: 0,"DIS"', "the agent disabled")
    assert not (module.efs / "lwm2m_enabled").exists()
    assert port.command("AT#LWM2MACK=1").result == "+CME ERROR: 3", "nothing waits any more"
    module.advance(30)
    state_of(port)
    assert not server.registers(), "the declined session sent nothing"

    port.ok("AT#LWM2MENA=1,1,1")
    wait_until(lambda: notices(module, RING) == ["REG", "REG"], "the ring of the new session")
    port.ok("AT#LWM2MACK=1")
    wait_until(server.registers, "a Register")
    module.wait_for_trace(r"Client STATE: \w+ -> REGISTERED")


def test_the_host_hears_of_a_reboot_that_the_server_orders_right_after_the_register(maker, server):
    module, port = maker
    port.ok("AT#LWM2MENA=1")
    wait_until(server.registers, "a Register")
    module.wait_for_trace(r"Client STATE: REGISTERING -> REGISTERED")
    boots = module.boots
    server.relay.to_client(CON_POST + b"RB" + b"\xb1" + b"3" + b"\x01" + b"0" + b"\x01" + b"4")
    assert port.wait_for_notice(r'#LWM2MINFO: "GEN","DEVICE REBOOT"')
    module.wait_for_restart(boots)

