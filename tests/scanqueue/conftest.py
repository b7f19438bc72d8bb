"""Shared fixtures of the scan queue suite: a queue on the stand-ins' location
data cache with the manager's scan orders, locations, and a recorder of the
coalesced location signals. The tests play the scheduler."""
import contextlib
import itertools
import os
import sys

import pytest

import duvadera.scanscheduler as sch
import singleton
from duvadera.manager import CAnalysisManager
from guiutils import tgtk
from tarvbase import location
from tarvbase.locationdata import CLocationDataCache

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "bench", "scanscheduler"))

from model import NativeContents  # noqa: E402

P, D = "primary", "derived"  # the manager's scan names, orders 0 and 1
ASSERTS = not sys.flags.optimize
Item = sch.CScanItem

_gCounter = itertools.count()


def new_loc(name=None, remote=False):
    """A location of its own for each call; remote ones are inspected
    asynchronously."""
    name = name or "m%d" % next(_gCounter)
    return location.CreateFromUrl(("ssh://host/src/%s.py" if remote else "file:/src/%s.py") % name)


def contents(q):
    """[(priority, order, scan name, [(location, scope names)...])] in queue
    order, each queue's locations in the order they are taken."""
    return NativeContents(q)


def listed(q):
    """{(priority, scan name): [(location, scope names)...]} of the non-empty
    single queues."""
    return {(p, name): locs for p, _, name, locs in contents(q) if locs}


def pending(q):
    return {loc: dict(entry[1]) for loc, entry in q._fPerLocationInfo.items()}


def drain(q):
    """Takes every queued scan the way the scheduler does; the items taken."""
    taken = []
    while True:
        item = q.First()
        if item.loc is None:
            return taken
        taken.append(item)
        q.ScanCompleted(item)


def assertion_check():
    """AssertionError where assertions run; under -O the call goes on."""
    if ASSERTS:
        return pytest.raises(AssertionError)
    return contextlib.suppress(Exception)


@pytest.fixture(autouse=True)
def clean_state():
    """The registry and the toolkit's callbacks are process-wide."""
    registry = singleton.GetSingletons()
    registry.fGuiMgr = None
    tgtk.clear_all()
    yield
    registry.fGuiMgr = None
    tgtk.clear_all()


@pytest.fixture
def mgr():
    m = CAnalysisManager()
    yield m
    m.fLocationDataCache.destroy()


@pytest.fixture
def cache(mgr):
    return mgr.fLocationDataCache


@pytest.fixture
def queue(mgr):
    q = sch._CScanQueue(mgr.fLocationDataCache)
    mgr.SetScanOrders(q)
    yield q
    q.destroy()


class Signals:
    """The location signals a queue emitted, in order: (name, locations)."""

    def __init__(self, q):
        self.seen = []
        q.connect("locations-added", lambda qq, locs: self.seen.append(("added", set(locs))))
        q.connect("locations-removed", lambda qq, locs: self.seen.append(("removed", set(locs))))

    def run(self):
        """Runs the pending idle callbacks; what they emitted."""
        del self.seen[:]
        tgtk.run_idle()
        return list(self.seen)


@pytest.fixture
def signals(queue):
    return Signals(queue)
