"""One build of apps updated to another by a delta: made by the delta maker in tools/, packed by
the package maker, applied by the delta agent at the next boot, and then running."""

import re
import subprocess

from test_fota import ANNOUNCEMENT, flash_image, make_package, plant
from virtual_module import program_command
from waiting import wait_until

FLASH_BLOCK = 131072
APPS = 1  # The partition id of "0:APPS" in an image header.


def apps_version(at) -> str:
    at.wait_for_command("#APPSVER")
    (line,) = at.ok("AT#APPSVER")
    return re.fullmatch(r"#APPSVER: (\S+)", line)[1]


def test_a_delta_between_two_builds_of_apps_makes_the_module_run_the_new_one(new_module, build,
                                                                           tmp_path):
    module = new_module().start().wait_until_booted()
    old = flash_image(module.partition("APPS"))
    new = (build / "updates" / "APPS.bin").read_bytes()
    assert old != new
    at = module.at()
    old_version = apps_version(at)
    assert old_version.encode() in old

    (tmp_path / "old.bin").write_bytes(old)
    (tmp_path / "new.bin").write_bytes(new)
    subprocess.run([*program_command(build, "make_delta"), "--agent-record", str(FLASH_BLOCK),
                    tmp_path / "old.bin", tmp_path / "new.bin", tmp_path / "apps.delta"], check=True)
    delta = (tmp_path / "apps.delta").read_bytes()
    assert len(delta) < len(new) // 10
    package = make_package(tmp_path, {
        "source": "RK520 " + old_version, "destination": "RK520 next",
        "phases": [{"agent": "data", "type": 2, "partition": APPS, "data": "apps.delta",
                    "old": "old.bin", "new": "new.bin", "reboot": True}]})

    module.control("power cut")
    plant(module, package)
    module.control("power on")
    at.expect(ANNOUNCEMENT)
    wait_until(lambda: (module.efs / "FOTA_SUCCESS").exists(), "the success flag")
    assert "[OTA] Starting agent qx" in module.trace()
    assert flash_image(module.partition("APPS")) == new

    new_version = apps_version(at)
    assert new_version != old_version
    assert new_version.encode() in new
    assert f"apps version {new_version}" in module.boot_trace()
