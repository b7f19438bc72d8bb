"""tarvutils.osextras.GetAllOpenFDs, in fresh interpreters whose descriptors
and limits are set up by the test (the shim stands for limits the machine
cannot set and for a descriptor directory that cannot be read)."""
import os
import sys

import pytest

from oshelpers import run_py
from tarvutils.osextras import GetAllOpenFDs

FD_DIR = "/dev/fd" if sys.platform == "darwin" else "/proc/self/fd"

# Leaves 0, 1, 2 and 7 open below a soft limit of 256, and 300 above it.
SETUP = """
import os, resource
from tarvutils.osextras import GetAllOpenFDs
os.closerange(3, 1 << 16)
os.dup2(1, 7)
os.dup2(1, 300)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
"""


@pytest.mark.parametrize("shim_env", [None, {"OSSHIM_FAIL_OPENDIR": FD_DIR}],
                         ids=["fd-directory", "fcntl-probe"])
def test_open_descriptors_below_the_soft_limit(shim_env):
    assert run_py(SETUP + "result = GetAllOpenFDs()", shim_env)[0] == [0, 1, 2, 7]


@pytest.mark.parametrize("soft", ["inf", str(2 ** 31), str(2 ** 32 + 5)])
def test_unlimited_or_huge_soft_limit_keeps_every_descriptor(soft):
    # A 32-bit count of these limits is zero or negative.
    fds = run_py(SETUP + "result = GetAllOpenFDs()", {"OSSHIM_NOFILE_SOFT": soft})[0]
    assert fds == [0, 1, 2, 7, 300]


def test_zero_soft_limit_gives_empty_list():
    assert run_py(SETUP + "result = GetAllOpenFDs()", {"OSSHIM_NOFILE_SOFT": "0"})[0] == []


def test_probe_releases_the_interpreter_lock():
    # Probing 200,000 numbers takes a while; another thread must run meanwhile.
    code = SETUP + """
import threading
ticks = 0
done = False
def spin():
    global ticks
    while not done:
        ticks += 1
t = threading.Thread(target=spin)
t.start()
while ticks == 0:
    pass
before = ticks
fds = GetAllOpenFDs()
during = ticks - before
done = True
t.join()
result = fds, during
"""
    fds, during = run_py(code, {"OSSHIM_FAIL_OPENDIR": FD_DIR, "OSSHIM_NOFILE_SOFT": "200000"})[0]
    assert fds == [0, 1, 2, 7, 300]
    assert during > 1000


def test_follows_descriptors_opened_and_closed():
    before = GetAllOpenFDs()
    r, w = os.pipe()
    try:
        assert sorted(set(before) | {r, w}) == GetAllOpenFDs()
    finally:
        os.close(r)
        os.close(w)
    assert GetAllOpenFDs() == before
    assert before == sorted(before)
