"""CRecencyDict against collections.OrderedDict doing the same work.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/containers/bench_recencydict.py
(-O as the IDE runs). Prints one ratio per operation (CRecencyDict time /
OrderedDict time, the cyclic collector enabled); the target is at most 1.0.
Both sides work on long-lived dictionaries, as the caches do.
"""
import collections
import sys
import timeit

from duvadera.recencydict import CRecencyDict

N = 2000
KEYS = [("loc%d" % i, "scope.%d" % i) for i in range(N)]
MISSING = [("none%d" % i, "scope") for i in range(N)]

RD = CRecencyDict()
OD = collections.OrderedDict()


def fill():
    RD.Trim(0)
    OD.clear()
    for k in KEYS:
        RD.Set(k, k)
        OD[k] = k
        OD.move_to_end(k, last=False)


# Each pair does the same work; the OrderedDict side moves entries explicitly,
# which the recency dictionary does as part of the call.
def rd_get():
    d = RD
    for k in KEYS:
        d.get(k)
    for k in MISSING:
        d.get(k)


def od_get():
    d = OD
    for k in KEYS:
        d.move_to_end(k, last=False)
        d.get(k)
    for k in MISSING:
        d.get(k)


def rd_set_existing():
    d = RD
    for k in KEYS:
        d.Set(k, 2)


def od_set_existing():
    d = OD
    for k in KEYS:
        d[k] = 2
        d.move_to_end(k, last=False)


def rd_set_last():
    d = RD
    for k in KEYS:
        d.Set(k, 3, False)


def od_set_last():
    d = OD
    for k in KEYS:
        d[k] = 3
        d.move_to_end(k, last=True)


def rd_set_new_pop():
    d = RD
    for k in MISSING:
        d.Set(k, 1)
    for k in MISSING:
        d.pop(k, None)


def od_set_new_pop():
    d = OD
    for k in MISSING:
        d[k] = 1
        d.move_to_end(k, last=False)
    for k in MISSING:
        d.pop(k, None)


def rd_pop_missing():
    d = RD
    for k in MISSING:
        d.pop(k, None)


def od_pop_missing():
    d = OD
    for k in MISSING:
        d.pop(k, None)


def rd_trim():
    d = RD
    for k in MISSING:
        d.Set(k, 1, False)
    d.Trim(N)


def od_trim():
    d = OD
    for k in MISSING:
        d[k] = 1
    while len(d) > N:
        d.popitem(last=True)


CASES = [
    ("get (hit moves first, miss)", rd_get, od_get),
    ("Set existing (to first)", rd_set_existing, od_set_existing),
    ("Set existing (to last)", rd_set_last, od_set_last),
    ("Set new, then pop", rd_set_new_pop, od_set_new_pop),
    ("pop missing", rd_pop_missing, od_pop_missing),
    ("Trim (add last, trim)", rd_trim, od_trim),
]


def measure(rd, od, rounds=9):
    """Best of several rounds, the two sides alternating so that a change of
    machine load between them does not bias the ratio."""
    t_rd = t_od = float("inf")
    for _ in range(rounds):
        fill()
        t_rd = min(t_rd, timeit.timeit(rd, setup="gc.enable()", number=20))
        fill()
        t_od = min(t_od, timeit.timeit(od, setup="gc.enable()", number=20))
    return t_rd, t_od


def main():
    worst = 0.0
    for name, rd, od in CASES:
        t_rd, t_od = measure(rd, od)
        ratio = t_rd / t_od
        worst = max(worst, ratio)
        print("%-30s CRecencyDict %.4fs  OrderedDict %.4fs  ratio %.2f" % (name, t_rd, t_od, ratio))
    print("worst ratio %.2f (target <= 1.0)" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(main())
