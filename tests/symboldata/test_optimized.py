"""Checks that run only while assertions are enabled: each case is evaluated in a
fresh interpreter with and without -O, and both answers are compared."""
import pytest

DRIVER = r'''
import sys
import duvadera.symboldata as sd
from tarvbase.location import CResourceLocation
L = CResourceLocation("file:/p/m.py")

class FakeCache:
    def GetBuiltinLoc(self):
        return "B"
    def GetTypingLoc(self):
        return "T"

def show(v):
    if isinstance(v, sd.CFullyScopedName):
        return ("name", v.loc, v.scope_name, v.name)
    if isinstance(v, sd.CDefInfo):
        args = None if v.arg_info_list is None else len(v.arg_info_list)
        return ("def", v.prefix, v.scope_name, v.signature, v.decorators, args, v.return_hint)
    if isinstance(v, sd.CArgTextInfo):
        return ("arg", v.name, v.value)
    if isinstance(v, sd.CKindFilter):
        return ("filter", [k for k in range(128) if v.KindMatches(k)])
    return v

for line in sys.stdin.read().split("\n"):
    try:
        r = repr(show(eval(line)))
    except Exception as e:
        r = "%s: %s" % (type(e).__name__, e)
    print(r)
'''

AE = "AssertionError: "
L = "CResourceLocation('file:/p/m.py')"

# expression, answer with assertions enabled, answer under -O
CASES = [
    ('sd.NonNestedFindBytes(b"a,b", b",", -1)', AE, "ValueError: start -1 must not be negative"),
    ('sd.NonNestedFind("a,b", ",", -1)', AE, "ValueError: start -1 must not be negative"),
    ('sd.JoinScopeNames()', AE, "''"),
    ('sd.SingleResolvedInfo(b":cA", None, "", None)', AE, "CSingleResolvedInfo(b':cA', None, '', None)"),
    ('sd.SingleResolvedInfo(None, L, "", None)', AE, "TypeError: expected bytes, NoneType found"),
    ('sd.SingleResolvedInfo(b":cA", L, 5, None)', AE + "Invalid scope: 5", "ValueError: Not bytes or unicode: 5"),
    ('sd.CreateSingleResolvedForInstance(L, "")', AE, "CSingleResolvedInfo(b':i', %s, '', None)" % L),
    ('sd.CreateSingleResolvedForInstance(L, "A:")', AE, "CSingleResolvedInfo(b':i', %s, 'A:', None)" % L),
    ('sd.FullyScopedName(None, 5, "x")', AE, "ValueError: Not bytes or unicode: 5"),
    ('sd.CFullyScopedName(5, "", "")', AE, "('name', 5, '', '')"),
    ('sd.CFullyScopedName(None, None, "x")', AE, "('name', None, None, 'x')"),
    ('sd.UnpackDefInfoStr(b":df|1|")', AE + "No signature in: b':df|1|'", "('def', b':d', 'f|1|', '()', (), None, None)"),
    ('sd.UnpackDefInfoStr(b":df|1|", True)', AE + "No signature in: b':df|1|'",
     "('def', b':d', 'f|1|', '()', (), 0, None)"),
    ('sd.UnpackDefInfoStr(b":cA(x)")', AE, "('def', b':c', 'A', '(x)', (), None, None)"),
    ('sd.UnpackClassInfo(None)', "AttributeError: 'NoneType' object has no attribute 'startswith'",
     "TypeError: object of type 'NoneType' has no len()"),
    ('sd.UnpackClassInfo(b":dA")', AE, "('A', 0, None, '')"),
    ('sd.CArgTextInfo("a", 0, None, None, "*x")', AE, "('arg', 'a', '*x')"),
    ('sd.CKindFilter(b":cx")', AE, "('filter', [99])"),
    ('sd.BuildDefInfoStr(b":c", "f|1|", "()", ())', AE, "b':cf|1|()'"),
    ('sd.BuildDefInfoStr(b":d", "f", "()", ())', AE, "b':df()'"),
    ('sd.BuildDefInfoStr(b":d", "f|1|", "x", ())', AE, "b':df|1|x'"),
    ('sd.BuildClassInfo("A", None, None, "Base")', AE, "b':cABase'"),
    ('sd.UnpackArgInfo(":x3 f")', AE, "(3, 'f')"),
    ('sd.AppendScopeIndex("a|1|", 2)', AE, "'a|1||2|'"),
    ('sd.AppendScopeSuffixes("a|1|", 2, None)', AE + "a|1|", "'a|1||2|'"),
    ('sd.SpecializeScopeName("a.B|0|", None)', AE, "TypeError: object of type 'NoneType' has no len()"),
    ('sd.SpecializeScopeName("a.B|0|", "C")', AE, "'a.B|0|'"),
    ('sd.SpecializeScopeName("a.B|0|[x]", "a.B|0|[int]")', AE, "'a.B|0|[int][x]'"),
    ('sd.ScopeNameMatches("a|1|", "a|1|")', AE, "True"),
    ('sd.UnwrapTermAndPopPrefixes(sd.FullyScopedName(None, "C", ":I(c) :B:yx"), FakeCache())', AE,
     "('name', 'B', '', ':yx')"),
    ('sd.UnwrapTermAndPopPrefixes(sd.FullyScopedName(L, "C", ":I(c) :yx"), FakeCache())', AE,
     "('name', %s, 'C', ':yx')" % L),
    # the same answer in both modes
    ('sd.NonNestedSplit(b"a,b,c", b",", -3)', "[b'b', b'c']", "[b'b', b'c']"),
    ('sd.ScopeNameMatches("a|1|", "a")', "True", "True"),
]


@pytest.fixture(scope="module")
def answers():
    import subprocess
    import sys
    source = "\n".join(case[0] for case in CASES)
    got = {}
    for mode, flags in (("debug", []), ("optimized", ["-O"])):
        proc = subprocess.run([sys.executable, *flags, "-c", DRIVER], input=source, capture_output=True,
                              text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        lines = proc.stdout.split("\n")[:len(CASES)]
        got[mode] = dict(zip((case[0] for case in CASES), lines))
    return got


@pytest.mark.parametrize("expr, debug, optimized", CASES, ids=[c[0][:60] for c in CASES])
def test_answers_with_and_without_assertions(answers, expr, debug, optimized):
    assert (answers["debug"][expr], answers["optimized"][expr]) == (debug, optimized)
