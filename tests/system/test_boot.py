"""The boot task: its steps in their order, and what its supervision loop does each second."""

import re

import pytest

# Traces of the boot's steps, in the order in which the steps run.
BOOT_STEPS = [
    "apps version",
    "M2M Main started...",
    "LWM2M INIT SUCCESS",
    "Pondrix: file core/file_load not FOUND!",
    "kvax_lwm2m_init succeeded",
    "Cnt M2M main [0]",
]


def test_the_boot_runs_its_steps_in_order(module):
    trace = module.boot_trace()
    places = [trace.find(step) for step in BOOT_STEPS]
    assert -1 not in places, dict(zip(BOOT_STEPS, places))
    assert places == sorted(places)
    assert "LWM2M not started" not in trace


def test_the_default_module_starts_before_the_listed_programs(new_module):
    module = new_module()
    (module.efs / "core").mkdir()
    (module.efs / "core/file_load").write_bytes(module.program("hello"))
    module.start().wait_until_booted()
    module.wait_for_trace(r"QZ\[[0-9A-F]{8}\]:Hello from \d{15}")
    trace = module.boot_trace()
    assert "Pondrix: app core/file_load STARTED" in trace
    assert trace.index("Pondrix: app core/file_load STARTED") < trace.index("kvax_lwm2m_init succeeded")


def seconds_before(trace: str, pattern: str) -> int:
    """How many supervision seconds were counted before the first trace that matches."""
    return len(re.findall(r"Cnt M2M main \[\d+\]", trace[: re.search(pattern, trace).start()]))


@pytest.mark.parametrize("after_update, first_check", [(False, 20), (True, 19)])
def test_the_supervision_loop_checks_the_start_task_on_its_seconds(new_module, after_update, first_check):
    module = new_module()
    if after_update:
        for flag in ("FOTA_SUCCESS", "FOTA_LWM2M_VLQ"):
            (module.efs / flag).write_text("")
    module.start().wait_until_booted()
    module.advance(first_check + 60)
    module.wait_for_trace(r"kvax_main:\d+ check if the app start task")

    trace = module.boot_trace()
    assert trace.count("FOTA_LWM2M: Enable VLQ LWM2M AGENT") == (1 if after_update else 0)
    # The second of the agent's enabling is skipped, so every later check comes one second sooner.
    assert ("Cnt M2M main [15]" in trace) != after_update
    assert seconds_before(trace, "20 tick >>> check if") == first_check
    assert seconds_before(trace, r"kvax_main:\d+ check if") == first_check + 40


def test_the_command_list_names_the_registered_commands_but_not_the_hidden_ones(module):
    names = (module.efs / "clac.txt").read_bytes().split(b"\r\n")
    for name in (b"+M2M", b"#M2MRUN", b"#M2MWRITE", b"#NTP", b"#NIPDCFG", b"#LWM2MENA"):
        assert name in names
    assert b"#OTAUPW" not in names


HARDWARE_VARIANT = 37  # The factory record's byte, at the start of partition "0:ICO".


@pytest.mark.parametrize("board, triggers, disabled", [
    (0, "0x20", "Triggered USB PON api disable"),
    (2, "0x60", "Triggered PON CBLPWR api disable"),
])
def test_the_power_on_triggers_follow_the_board(new_module, board, triggers, disabled):
    module = new_module().start().wait_until_booted()
    module.stop()
    record = bytearray(module.partition("ICO").read_bytes())
    record[HARDWARE_VARIANT] = board
    module.partition("ICO").write_bytes(record)

    module.start().wait_until_booted()
    # USB always wakes the module; a board powered by its cable also wakes when that comes.
    assert module.control("pmic").startswith(f"triggers={triggers} ")
    module.control("deep-sleep")
    module.wait_for_trace(disabled)
    assert "Shutting down device" in module.boot_trace()
