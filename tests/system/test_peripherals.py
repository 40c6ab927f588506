"""The module's peripherals as customer programs use them on rk520."""

from waiting import wait_until


def test_a_program_that_asks_for_a_reboot_runs_again_with_the_files_kept(new_module):
    module = new_module()
    (module.efs / "kept.txt").write_text("from before")
    module.install_program("reboot_once")
    module.start().wait_until_booted()
    first_boot = 1
    module.wait_for_restart(first_boot)
    module.wait_for_trace(r"REBOOT_ONCE RUN 2")

    before, _, after = module.trace().rpartition(" board power on\n")
    assert "REBOOT_ONCE RUN 1" in before
    assert "Rebooting the system" in before
    assert "REBOOT_ONCE RUN 1" not in after
    assert (module.efs / "runs.txt").read_text() == "run\nrun\n"
    assert (module.efs / "kept.txt").read_text() == "from before"
    assert "CHECK FAILED" not in module.trace()
    module.advance(3)
    assert module.boots == first_boot + 1, "it asked only once"
