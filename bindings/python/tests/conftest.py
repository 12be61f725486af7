"""The simulated machine a test run works on: KORVANE_TEST_MACHINE names a
sample machine file, copied for the run (the machine writes its changes
back) and named in WINSIM_MACHINE before the library's first platform call.
Without it the platform is an empty Windows 10 machine."""

import os
import shutil
import tempfile

import pytest

_sample = os.environ.get("KORVANE_TEST_MACHINE")
if _sample:
    _copy_dir = tempfile.mkdtemp(prefix="korvane-pytest-")
    _copy = os.path.join(_copy_dir, os.path.basename(_sample))
    shutil.copyfile(_sample, _copy)
    os.environ["WINSIM_MACHINE"] = _copy
else:
    _copy_dir = None
    os.environ.pop("WINSIM_MACHINE", None)


def pytest_sessionfinish(session, exitstatus):
    if _copy_dir:
        shutil.rmtree(_copy_dir, ignore_errors=True)


@pytest.fixture
def machine_file():
    """The run's copy of the machine file."""
    if not _sample:
        pytest.fail("this test needs KORVANE_TEST_MACHINE")
    return os.environ["WINSIM_MACHINE"]
