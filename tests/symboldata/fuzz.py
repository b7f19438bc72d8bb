"""Seeded calls of every Python-callable form of duvadera.symboldata (module
functions, class calls, methods and special methods of sample objects) with
hostile arguments: wrong types and counts, None, NUL bytes, invalid UTF-8,
lone surrogates, huge and negative integers, corrupt infos and megabyte texts.

Each call must give a result or an ordinary exception. A SystemError (a
native function that broke the calling rules) counts as a fault, and so does
a crash, which the test sees as the child interpreter's exit status; the
child prints each call before making it, so the last line names the culprit.
"""
import io
import random
import sys
import types

import duvadera.symboldata as sd
import oracle
import singleton
from tarvbase.disposable import CDisposable
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")


def _values(rnd):
    """The pool arguments are drawn from; large texts are made once."""
    big = 1 << 20
    small = [
        None, True, False, 0, 1, -1, 2, 3, 255, 256, -129, 2 ** 31, 2 ** 63, -2 ** 63 - 1, 1.5, float("nan"),
        "", "a", "(", ")", "[", "é", "\x00", "\ud800", "a.b|0|[c]", "m|0|.C|1|:", ":yint|0|", "(a, b)",
        "List[T]", "'a'", "f'{x'", "-5", "a|0", ":I(c) :B:yx", "*a", "/", "**k: int=3",
        b"", b"\x00", b"\xff\xfe", b"(", b")", b":", b":c", b":cA|0|[int|0|](B)", b":df|1|(a, b=2) -> int",
        b":df|1|", b":i", b":u%zz :sx :yint", b":ufile:///a :s :T:yA", b":n3", b":a2 f", b":fos path", b":@1 x",
        b":tint|0|:3", b":Y().List|0|", b"x = 1", b"\xc3", b"a,b,c", b"f(a)(b)", b"'abc", b"f'{a", b"|0|",
        [], ["a", None], ["(", "a", ")"], [b"x"], (), (1,), (None, None, None), ("a", "b"), {}, {"T": 3},
        {"T": "int"}, set(), object(), L, CResourceLocation("file:/p/t.pyi"),
    ]
    huge = [
        "(" * big, ")" * big, "(" * (big // 2) + "x" + ")" * (big // 2), "'" + "x" * big, "a." * (big // 2),
        "é" * big, b"a," * (big // 2), b"[" * big, b":c" + b"A" * big, b"\\" * big, b"\xff" * big,
        ("x" * 1000,) * 1000, ["a"] * big,
    ]
    return small, huge


class Junk:
    """Answers every attribute call from the pool."""

    def __init__(self, rnd, pool):
        self._rnd, self._pool = rnd, pool

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        rnd, pool = self._rnd, self._pool
        if rnd.random() < 0.2:
            return rnd.choice(pool)
        return lambda *a, **k: rnd.choice(pool)


class JunkFactory(CDisposable):
    def __init__(self, rnd, pool):
        super().__init__(("import-resolution-changed",))
        self._junk = Junk(rnd, pool)
        self.fPyConfig = types.SimpleNamespace(version_triple=rnd.choice([(3, 11, 0), (2, 7, 1), None, [3], "x"]))

    def __getattr__(self, name):
        return getattr(self._junk, name)


def _records(rnd):
    infos = [b":cA|0|[int|0|](B)", b":df|1|(a, b=2) -> int", b":i", b":yList|0|[int|0|]", b":tint|0|:3", b"x",
             b":m", b":n3", b":@1 x", b":fos path", b":cNamedTuple|0|[('P'),[]]", b":Y().Any", b":c"]
    objs = [sd.SingleResolvedInfo(i, L, rnd.choice(["", "A", "A:", "m.f|1|"]), None) for i in infos]
    objs += [cls.__new__(cls) for cls in (sd.CSingleResolvedInfo, sd.CFullyScopedName, sd.CDefInfo, sd.CArgTextInfo,
                                          sd.CKindFilter, sd.CLocationCache)]
    objs += [sd.FullyScopedName(L, "S", ":B:yint|0|"), sd.UnpackDefInfoStr(b":df|1|(a, *b: int) -> int", True),
             sd.CArgTextInfo("a", 0), sd.CInfoBytesBuilder(), sd.CKindFilter(b":c", b":!")]
    return objs


def _samples(rnd, pool):
    """The objects whose methods are called (restoring and re-initialising
    change them, so they are not among the arguments), and the cache."""
    mgr = types.SimpleNamespace(fAnalysisFactory=JunkFactory(rnd, pool), fLocCache=None,
                                fInferenceCore=Junk(rnd, pool))
    mgr.fInferenceCore._fTypingGenericSupport = Junk(rnd, pool)
    cache = sd.CLocationCache(mgr)
    mgr.fLocCache = cache
    singleton.GetSingletons().fAnalysisMgr = mgr
    return _records(rnd) + [sd.gInfoBytesBuilder, cache], cache


def _callables(objs):
    out = []
    for name in sorted(dir(sd)):
        f = getattr(sd, name)
        if callable(f) and not isinstance(f, types.ModuleType) and name not in ("GetNowTime", "OutOfTime"):
            out.append((name, f))
    special = ("__setstate__", "__reduce__", "__eq__", "__lt__", "__le__", "__hash__", "__repr__", "__init__")
    for i, obj in enumerate(objs):
        # the class's own methods; the signal methods of the location cache's base belong to its module
        for name in sorted(vars(type(obj))):
            if name.startswith("__") and name not in special:
                continue
            attr = getattr(obj, name, None)
            if callable(attr):
                out.append(("%s#%d.%s" % (type(obj).__name__, i, name), attr))
    return out


def _args(rnd, small, huge, pool):
    n = rnd.choice([0, 1, 1, 2, 2, 2, 3, 3, 4, 5])
    args = []
    for _ in range(n):
        r = rnd.random()
        if r < 0.01:
            args.append(rnd.choice(huge))
        elif r < 0.2:
            text = oracle.random_text(rnd)
            args.append(text if rnd.random() < 0.5 else text.decode("utf-8", "replace"))
        else:
            args.append(rnd.choice(pool))
    return args


def _short(v):
    try:
        r = repr(v)
    except Exception as e:  # an object made to hold itself has no finite text form
        return "<%s: %s>" % (type(v).__name__, type(e).__name__)
    return r if len(r) < 80 else r[:60] + "...(%d)" % len(r)


def main(seed, rounds):
    rnd = random.Random(seed)
    small, huge = _values(rnd)
    pool = small + _records(rnd)
    objs, cache = _samples(rnd, pool)
    calls = _callables(objs)
    faults = []
    real_stdout = sys.stdout
    for r in range(rounds):
        for name, f in calls:
            args = _args(rnd, small, huge, pool)
            kw = {}
            if rnd.random() < 0.1:
                kw[rnd.choice(["start", "end", "s", "info", "loc_cache", "x"])] = rnd.choice(pool)
            print(r, name, ", ".join(map(_short, args)), kw and _short(kw), file=real_stdout, flush=True)
            sys.stdout = io.StringIO()  # some operations print their complaints
            try:
                result = f(*args, **kw)
                if isinstance(result, types.GeneratorType) or name.endswith("MatchingInfo"):
                    for _, _ in zip(range(50), result):
                        pass
                repr(result)
            except SystemError as e:
                faults.append("%s: %s" % (name, e))
            except Exception:
                pass
            finally:
                sys.stdout = real_stdout
    for obj in objs:
        _short(obj)
    cache.destroy()
    singleton.GetSingletons().fAnalysisMgr = None
    print("FAULTS", len(faults))
    for line in faults[:20]:
        print("FAULT", line)
    return len(faults)


if __name__ == "__main__":
    sys.exit(1 if main(int(sys.argv[1]), int(sys.argv[2])) else 0)
