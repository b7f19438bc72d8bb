"""The queue dump's lines."""
import pytest

from conftest import D, P, Item, new_loc

pytestmark = pytest.mark.native


def dump(q, limit=None):
    lines = []
    if limit is None:
        q.PrintScanQueues(lines.append)
    else:
        q.PrintScanQueues(write=lines.append, limit=limit)
    assert all(line.endswith("\n") and line.count("\n") == 1 for line in lines)
    return [line[:-1] for line in lines]


def test_empty_queue(queue):
    assert dump(queue) == ["_CScanQueue contents:"]
    queue._GetSingleQueue(P, 2)
    assert dump(queue, 0) == ["_CScanQueue contents:", " Scan queue for primary; priority=2 count=0",
                              "  ..."]
    assert dump(queue, 1) == ["_CScanQueue contents:", " Scan queue for primary; priority=2 count=0"]


def test_the_example(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "s1"), (a, "s2"), (a, "s3"), (b, "t")], P)
    assert dump(queue, 3) == [
        "_CScanQueue contents:", " Scan queue for primary; priority=2 count=2",
        "  %r" % a, "    s1", "    s2", "    ...", "  ..."]


# Queues: (primary, 2) holding A [x] and B [y], then (derived, 2) holding B [*].
@pytest.mark.parametrize("limit, first, second", [
    (2, ["  A", "    x", "  ..."], ["  ..."]),
    (3, ["  A", "    x", "  B", "    ...", "  ..."], ["  ..."]),       # one unit left
    (4, ["  A", "    x", "  B", "    y", "  ..."], ["  ..."]),         # the limit reached exactly
    (5, ["  A", "    x", "  B", "    y"], ["  B", "    ...", "  ..."]),
    (6, ["  A", "    x", "  B", "    y"], ["  B", "    *", "  ..."]),
    (7, ["  A", "    x", "  B", "    y"], ["  B", "    *"]),
])
def test_limits(queue, limit, first, second):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "x"), (b, "y")], P)
    queue.AddScanPairs([(b, "*")], D)
    names = {"  %r" % a: "  A", "  %r" % b: "  B"}
    got = [names.get(line, line) for line in dump(queue, limit)]
    assert got == (["_CScanQueue contents:", " Scan queue for primary; priority=2 count=2"] + first
                   + [" Scan queue for derived; priority=2 count=1"] + second)


def test_parks(queue):
    queue._GetSingleQueue(P, 2)
    remote = [new_loc(remote=True) for _ in range(2)]
    for r in remote:
        queue.AddScanPairs([(r, "x")], P)
    items = [Item(new_loc(), "w", P, 2), Item(new_loc(), "v", D, 1)]
    for item in items:
        queue.StartWaitingForData(item)
    lines = dump(queue, 2)
    assert lines[:3] == ["_CScanQueue contents:", " Scan queue for primary; priority=2 count=0",
                         "Waiting for 2 remote files to be inspected"]
    assert lines[3:5] == ["  File: %r" % r for r in remote] and lines[5] == "  ..."
    assert lines[6] == "Waiting for remote on 2 scans"
    assert sorted(lines[7:9]) == sorted("  Scan: %r" % (i,) for i in items) and lines[9:] == ["  ..."]
    assert dump(queue, 3)[5] == "Waiting for remote on 2 scans"


def test_standard_output_by_default(queue, capsys):
    queue.AddScanPairs([(new_loc(), "*")], P)
    capsys.readouterr()
    queue.PrintScanQueues()
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "_CScanQueue contents:" and out[-1] == "    *"


def test_failures(queue):
    queue.AddScanPairs([(new_loc(), "s")], P)
    lines = []
    with pytest.raises(TypeError):
        queue.PrintScanQueues(lines.append, None)
    assert lines == ["_CScanQueue contents:\n", " Scan queue for primary; priority=2 count=1\n"]

    def writer(text):
        if "Scan queue" in text:
            raise OSError("disk full")
        lines.append(text)
    del lines[:]
    with pytest.raises(OSError):
        queue.PrintScanQueues(writer)
    assert lines == ["_CScanQueue contents:\n"]
    assert dump(queue, None) is not None  # limit None without any comparison: fine
