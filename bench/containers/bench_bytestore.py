"""The byte store and the blob reader against the plain Python way.

Run with the staged tree on the path, e.g.
    PYTHONPATH=build/stage/lib /usr/bin/python3 -O bench/containers/bench_bytestore.py
(-O as the IDE runs). Prints one ratio per operation (bytestore time / time of
the plain Python code doing the same work; below 1.0: faster). Reading a blob
is set against marshal.loads of the same dictionary, the interpreter's own
fastest reader of stored data.
"""
import marshal
import os
import sys
import timeit

from duvadera.bytestore import CEncodedByteStoreReader, CWritableByteStore

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "containers"))
from blobcodec import BlobWriter  # noqa: E402  (the tests' writer of blobs)

ENTRIES = {"pkg.mod%d.name%d" % (i % 7, i): "def f%d(x, y)" % i for i in range(50)}
_w = BlobWriter()
_w.strdict(ENTRIES)
BLOB = _w.blob()
MARSHALLED = marshal.dumps({k: v.encode() for k, v in ENTRIES.items()})
CHUNK = b"token."


def fast_read():
    r = CEncodedByteStoreReader()
    r.SetStr(BLOB)
    r.ReadStrDictInto({}, True)


def plain_read():
    marshal.loads(MARSHALLED)


def fast_write():
    s = CWritableByteStore()
    for i in range(100):
        s.WriteByte(i)
        s.WriteStr(CHUNK)
    s.ToString()


def plain_write():
    s = bytearray()
    for i in range(100):
        s.append(i)
        s += CHUNK
    bytes(s)


CASES = [
    ("read a dictionary blob", fast_read, plain_read),
    ("write 200 pieces", fast_write, plain_write),
]


def best(func, number):
    return min(timeit.repeat(func, number=number, repeat=5)) / number


def main():
    r = CEncodedByteStoreReader()
    r.SetStr(BLOB)
    assert r.ReadStrDictInto({}, True) == marshal.loads(MARSHALLED)
    print("%-26s %12s %12s %8s" % ("operation", "bytestore", "python", "ratio"))
    for name, fast, plain in CASES:
        t_fast, t_plain = best(fast, 2000), best(plain, 2000)
        print("%-26s %10.2fus %10.2fus %8.3f" % (name, t_fast * 1e6, t_plain * 1e6, t_fast / t_plain))


if __name__ == "__main__":
    main()
