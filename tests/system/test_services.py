"""What the module keeps across restarts, and the services that it offers to its modem."""

import pytest

from virtual_module import wait_until

HARDWARE_VARIANT = 37


def triggers(module) -> int:
    return int(module.control("pmic").split()[0].removeprefix("triggers="), 16)


def test_identity_time_and_nv_items_outlive_a_power_cut(module):
    imei = module.control("identity imei")
    record = module.partition("ICO").read_bytes()
    assert bytes(a ^ b for a, b in zip(record[107:122], record[122:137])).decode() == imei

    module.control("calendar 1000000000")
    module.control("nv 2843 08000000")
    module.control("mode 6")
    module.advance(5000)
    before = int(module.control("calendar"))
    module.power_cycle()
    assert 1000005000 <= before <= int(module.control("calendar")) < 1000100000
    assert module.control("nv 2843") == "08000000"
    assert module.control("mode") == "6"
    assert module.control("identity imei") == imei


def test_the_modem_uses_files_and_the_alarm_and_shuts_the_module_down(module):
    status, descriptor = module.control("apps-file open 0x42 core/note").split()
    assert status == "0"
    assert module.control(f"apps-file write {descriptor} {b'hello'.hex()}") == "0"
    assert (module.efs / "core/note").read_text() == "hello"

    assert module.control("apps-alarm set 5") == "1"
    module.advance(30)
    assert module.control("apps-alarm count") == "1"

    assert module.control("apps-file command shutdown -P -h now") == "1"
    wait_until(lambda: module.state == "off", "the power to go")


@pytest.mark.parametrize("variant, awake, asleep", [(0x00, 0x20, 0x00), (0x12, 0x60, 0x20)])
def test_the_variant_chooses_the_power_on_triggers(new_module, variant, awake, asleep):
    module = new_module().start("--off")
    with module.partition("ICO").open("r+b") as record:
        record.seek(HARDWARE_VARIANT)
        record.write(bytes([variant]))
    module.control("power on")
    module.wait_until_booted()
    assert triggers(module) == awake

    module.control("deep-sleep")
    wait_until(lambda: module.state == "off", "the power to go")
    # With no image to start, nothing changes the register before it is read.
    module.partition("APPS").write_bytes(b"")
    module.control("power on")
    assert triggers(module) == asleep
