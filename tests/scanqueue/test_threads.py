"""Exit while daemon threads are inside the queue's native operations, which
call back into Python (location hashes and comparisons, the location
module, the toolkit)."""
import pytest

from tarvtest import exits_with_daemon_threads

SETUP = """
import duvadera.scanscheduler as sch
from tarvbase.location import CreateFromUrl
from tarvbase.locationdata import CLocationDataCache

def Loop(n, running):
    q = sch._CScanQueue(CLocationDataCache())
    q.SetScansToOrder({"p": 0})
    locs = [CreateFromUrl("file:/t%d/m%d.py" % (n, i)) for i in range(50)]
    running()
    while True:
        q.AddScanPairs([(loc, "s%d" % i) for loc in locs for i in range(5)], "p")
        q.UpdateForVisibleDocuments(locs[0], locs[1:4])
        while q.First().loc is not None:
            q.ScanCompleted(q.First())
"""


@pytest.mark.native
def test_exit_with_daemon_threads_in_the_queue():
    exits_with_daemon_threads(SETUP, threads=4, exits=40)
