"""Fixtures: every test gets virtual modules of its own, in its own folder."""

import shutil
from pathlib import Path

import pytest

from virtual_module import Module

ROOT = Path(__file__).resolve().parents[2]


def pytest_addoption(parser):
    parser.addoption("--build", type=Path, default=ROOT / "build/release", help="the build to test")


def pytest_collection_modifyitems(items):
    """Long tests start first, so that the last of them does not keep the other workers waiting."""
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)


# Set on a test that failed in any of its phases.
_FAILED = pytest.StashKey[bool]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Removes the folder of a test that passed once it is torn down.

    Modules, installer packages and their logs take tens of megabytes a test; kept for every test of a run, and
    for pytest's last three runs, they can fill a small machine's disk. A failed test's folder stays.
    """
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.stash[_FAILED] = True
    if report.when == "teardown" and not item.stash.get(_FAILED, False):
        folder = (item.funcargs or {}).get("tmp_path")
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def build(request) -> Path:
    return request.config.getoption("--build").resolve()


@pytest.fixture
def new_module(build, tmp_path):
    """Makes modules that are not started yet, so that files can be put in first."""
    modules = []

    def make(name="module") -> Module:
        modules.append(Module(build, tmp_path / name))
        return modules[-1]

    yield make
    for module in modules:
        module.stop()
        # pytest shows this only for a test that failed.
        print(f"---- end of {module.folder.name}/trace.log")
        print(*module.trace().splitlines()[-60:], sep="\n")
        # Images are large, and a failure is rarely understood from them.
        shutil.rmtree(module.folder / "flash", ignore_errors=True)
    for module in modules:
        complaints = module.complaints()
        assert complaints == "", f"{module.folder.name} wrote to its standard error:\n{complaints[:2000]}"


@pytest.fixture
def module(new_module) -> Module:
    """A module that has booted to its supervision loop."""
    return new_module().start().wait_until_booted()


@pytest.fixture
def at(module):
    """The host on that module's UART."""
    return module.at()
