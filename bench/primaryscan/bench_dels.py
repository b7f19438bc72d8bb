"""Cost of module-level dels in a whole-file primary scan: a module binding
N names and deleting each of them (some dels with a comment, some continued
with a backslash), against the same module whose statements read the names
instead of deleting them (the floor: every scan pays for the statements), at
N = 4000 to 32000.
The dels forget each name through an index of the keys reached through it,
so their cost grows with what they forget, not with the table's size.

Run optimised, as the IDE runs its interpreter (the bench_dels target does it):
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/primaryscan/bench_dels.py

Targets: with dels / without <= 2.0 x at every N, and that ratio growing
<= 1.3 x per doubling of N (a walk over every key per del doubles it).
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_primaryscan as B  # noqa: E402

SIZES = (4000, 8000, 16000, 32000)


def Module(n, dels):
    lines = ["v%d = %d" % (i, i) for i in range(n)]
    lines += ["v%d.attr = 1" % i for i in range(0, n, 100)]
    # Without dels, the same statements read the names instead.
    word = "del " if dels else ""
    lines += ["%sv%d  # gone" % (word, i) for i in range(0, n, 2)]
    lines += ["%sv%d, \\\n    v%d" % (word, i, i + 2) for i in range(1, n - 2, 4)]
    return "\n".join(lines) + "\n"


def Time(tmp, n, dels):
    path = os.path.join(tmp, "m%d%s.py" % (n, "d" if dels else ""))
    text = Module(n, dels)
    with open(path, "w") as f:
        f.write(text)
    stmts = B.Named(text)
    reg, _ = B.Setup(B.NullCache())
    locs = B.Open(reg, [(path, text)], [stmts])
    return B.Best(lambda: B.ScanAll(locs))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        previous = None
        for n in SIZES:
            plain, with_dels = Time(tmp, n, False), Time(tmp, n, True)
            ratio = with_dels / plain
            growth = "" if previous is None else "  ratio per doubling %.2fx %s" % (
                ratio / previous, "met" if ratio / previous <= 1.3 else "MISSED")
            print("%6d names: without dels %7.3f s  with dels %7.3f s  ratio %5.2fx %s%s"
                  % (n, plain, with_dels, ratio, "met" if ratio <= 2.0 else "MISSED", growth))
            previous = ratio


if __name__ == "__main__":
    main()
