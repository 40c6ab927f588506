"""One build of apps updated to another by a delta: made by the delta maker in tools/, packed by
the package maker, applied by the delta agent at the next boot, and then running."""

import re
import subprocess

import pytest

from test_fota import ANNOUNCEMENT, flash_image, make_package, plant
from virtual_module import program_command
from waiting import wait_until

FLASH_BLOCK = 131072
APPS = 1  # The partition id of "0:APPS" in an image header.


def apps_version(at) -> str:
    at.wait_for_command("#APPSVER")
    (line,) = at.ok("AT#APPSVER")
    return re.fullmatch(r"#APPSVER: (\S+)", line)[1]


def delta_package(build, folder, old: bytes, new: bytes, old_version: str) -> bytes:
    """A package whose one phase turns the old image of apps into the new by a delta."""
    (folder / "old.bin").write_bytes(old)
    (folder / "new.bin").write_bytes(new)
    subprocess.run([*program_command(build, "make_delta"), "--agent-record", str(FLASH_BLOCK),
                    folder / "old.bin", folder / "new.bin", folder / "apps.delta"], check=True)
    assert len((folder / "apps.delta").read_bytes()) < len(new) // 10
    return make_package(folder, {
        "source": "RK520 " + old_version, "destination": "RK520 next",
        "phases": [{"agent": "data", "type": 2, "partition": APPS, "data": "apps.delta",
                    "old": "old.bin", "new": "new.bin", "reboot": True}]})


def plant_delta_update(module, build, folder) -> tuple[str, bytes]:
    """Leaves the module switched off with a package that updates its apps to the other build.
    Gives the running version and the new image."""
    old = flash_image(module.partition("APPS"))
    new = (build / "updates" / "APPS.bin").read_bytes()
    assert old != new
    old_version = apps_version(module.at())
    assert old_version.encode() in old

    package = delta_package(build, folder, old, new, old_version)
    module.control("power cut")
    plant(module, package)
    return old_version, new


def expect_new_build(module, old_version: str, new: bytes):
    at = module.at()
    at.expect(ANNOUNCEMENT)
    wait_until(lambda: (module.efs / "FOTA_SUCCESS").exists(), "the success flag")
    assert "[OTA] Starting agent qx" in module.trace()
    assert flash_image(module.partition("APPS")) == new
    new_version = apps_version(at)
    assert new_version != old_version
    assert new_version.encode() in new
    assert f"apps version {new_version}" in module.boot_trace()


@pytest.mark.slow
def test_a_delta_between_two_builds_of_apps_makes_the_module_run_the_new_one(new_module, build,
                                                                           tmp_path):
    module = new_module().start().wait_until_booted()
    old_version, new = plant_delta_update(module, build, tmp_path)
    module.control("power on")
    expect_new_build(module, old_version, new)


# The first change of the update's boot tears a backup block; the 140th, with two backup blocks of
# an erase and 64 pages each before it, the first block of "0:APPS" itself.
@pytest.mark.slow
@pytest.mark.parametrize("cut", [1, 140])
def test_a_delta_update_of_apps_cut_short_completes_at_the_next_power_on(new_module, build,
                                                                        tmp_path, cut):
    module = new_module().start().wait_until_booted()
    old_version, new = plant_delta_update(module, build, tmp_path)
    boots = module.boots
    module.control("power on")
    # The check reboots into the update, and the fault waits for that power-on. The check boot
    # sleeps a second before it looks at the package, far longer than a control line takes.
    module.control(f"at-boot fault power-cut {cut}")
    assert module.boots == boots + 1, "still the check's boot"
    wait_until(lambda: module.boots == boots + 2 and module.state == "cut", "the cut")
    assert "[OTA] Starting agent qx" in module.boot_trace()
    module.control("power on")
    expect_new_build(module, old_version, new)
