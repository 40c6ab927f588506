"""Customer programs: uploaded, listed, started in order, stopped and restored."""

import re

from waiting import wait_until


def test_an_uploaded_program_runs_after_a_restart(module, at):
    at.wait_for_command("#M2MRUN")
    at.upload("hello.bin", module.program("hello"), app=True)
    wait_until(lambda: "name=hello.bin" in ini_text(module), "the list entry")
    boots = module.boots
    module.power_cycle()
    assert module.boots == boots + 1
    module.wait_for_trace(r"QZ\[[0-9A-F]{8}\]:Hello from \d{15}")
    assert "AppStartOSThread app_mng_start app: hello.bin STARTED" in module.boot_trace()


def ini_text(module) -> str:
    path = module.efs / "mod" / "appcfg.ini"
    return path.read_text() if path.exists() else ""
