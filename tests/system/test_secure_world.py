"""Secure storage of a module that is powered off and on again, through the modem's parser
service."""

from waiting import wait_until

SYSTEM_FILE = 255
LOCK_LEVEL_0, LOCK_LEVEL_1, QUERY = 1, 3, 0
MANAGE, READ, WRITE = 7, 8, 9
CREATE_ENCRYPTED = b"NE".hex()


def parser(module, command, param1=0, param2=0, param7=0, text=""):
    """The result, the error and the data of a parser command."""
    def answered():
        reply = module.control(f"apps-parser {command} {param1} {param2} {param7} {text}")
        return None if reply == "no answer" else reply.split()
    result, error, data = wait_until(answered, "the parser service")
    return int(result), int(error), bytes.fromhex(data)


def store(module, area, item, data: bytes):
    (module.efs / "secw_data").write_bytes(data)
    assert parser(module, WRITE, area, item, len(data), CREATE_ENCRYPTED)[0] == 0


def load(module, area, item) -> bytes:
    result, _, data = parser(module, READ, area, item)
    assert result == 0
    assert data[0] == len((module.efs / "secr_data").read_bytes())
    return (module.efs / "secr_data").read_bytes()


ITEMS = {
    (2, 7): b"kept across power cuts",
    (SYSTEM_FILE, 40): b"written at level 0",
    (SYSTEM_FILE, 41): b"written at level 1",
}


def test_items_and_locked_levels_outlive_a_power_cycle_and_stay_enciphered(module):
    store(module, 2, 7, ITEMS[2, 7])
    store(module, SYSTEM_FILE, 40, ITEMS[SYSTEM_FILE, 40])
    assert parser(module, MANAGE, LOCK_LEVEL_0)[0] == 0
    store(module, SYSTEM_FILE, 41, ITEMS[SYSTEM_FILE, 41])
    assert parser(module, MANAGE, LOCK_LEVEL_1)[0] == 0

    module.power_cycle()
    result, _, data = parser(module, MANAGE, QUERY)
    assert (result, data[0]) == (0, 2)
    for (area, item), content in ITEMS.items():
        assert load(module, area, item) == content
    # A locked level takes no more items.
    (module.efs / "secw_data").write_bytes(b"late")
    assert parser(module, WRITE, SYSTEM_FILE, 40, 4, b"E".hex())[0] == 1

    stored = b"".join(p.read_bytes() for p in (module.efs / "SDA").rglob("*") if p.is_file())
    assert stored
    for content in ITEMS.values():
        assert content not in stored
