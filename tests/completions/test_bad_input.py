"""Bad input to the maker and the finder: wrong types and counts, names that
are not text, wrong info bytes, tables resized during the walk."""
import types

import pytest

import duvadera.completionsmaker as cm
import duvadera.inferencecore as ic
import inferfamily_probe as probe

pytestmark = pytest.mark.native


def walk(env, maker, rec, leaf="", attrib=False):
    it = env.core.ScopeRecordIter(rec.key.for_loc, leaf, attrib, ctx=env.core.NewContext())
    return it


def test_wrong_types_and_counts(env):
    m = cm.CCompletionsMaker(env.core)
    rec = env.add("proj/mod.py", "", x=b":n1")
    it = walk(env, m, rec)
    ctx = env.core.NewContext()
    cases = [
        (lambda: m.Build(), TypeError, "positional argument"),
        (lambda: m.Build(set(), None, 1), TypeError, "positional argument"),
        (lambda: m._AddToCompletionNames(it, "ctx"), TypeError, "ctx"),
        (lambda: m._AddToCompletionNames([1], ctx), TypeError, "Cannot convert int"),
        (lambda: m._AddToCompletionNames([rec], None), AttributeError, "SubContext"),
        (lambda: m._AddNamesFromInfoBytesDict(1, rec, 0, 0, 0, ctx), TypeError, "info_iter"),
        (lambda: m._AddNamesFromInfoBytesDict(it, 1, 0, 0, 0, ctx), TypeError, "info"),
        (lambda: m._MaybeAddSingleName(it, rec, "x", b":n1", 0, "", 0, 0, "ctx"), TypeError,
         "ctx"),
        (lambda: m._MaybeAddSingleName(it, rec, "x", "text", 0, "", 0, 0, ctx), TypeError,
         "Expected bytes, got str"),
        (lambda: cm.CSingleScopeNameFinder(env.core)._MaybeAddSingleName(rec, "x", 1, "", ctx),
         TypeError, "Expected bytes, got int"),
        (lambda: m._GetScopeIter("single", ctx), TypeError, "single_r"),
        (lambda: m._AddFullyScopedToDicts(object(), (), None, None), AttributeError, "name"),
        # AsStr's own failure for a name that is no text: it asserts, or
        # under -O raises ValueError.
        (lambda: m._AddFullyScopedToDicts(types.SimpleNamespace(name=3), (), None, None),
         (AssertionError, ValueError), ""),
        (lambda: m._AddToDomainsFromSingleNameResolved(set(), 3), TypeError, "iterable"),
        (lambda: cm.CSingleScopeNameFinder(env.core).GetNamesForKinds(), TypeError, "argument"),
        (lambda: cm.CSingleScopeNameFinder(env.core, 1), TypeError, "positional argument"),
        (lambda: cm.CSingleScopeNameFinder(1), TypeError, "Cannot convert int"),
    ]
    for call, exc, text in cases:
        with pytest.raises(exc, match=text):
            call()


def test_names_that_are_not_text(env):
    m = cm.CCompletionsMaker(env.core, for_attrib=False)
    rec = env.add("proj/mod.py", "", x=b":n1")
    rec.type_equivs[3] = b":n2"
    with pytest.raises(TypeError, match="Expected str, got int"):
        m._AddNamesFromInfoBytesDict(walk(env, m, rec), rec, False, True, False,
                                     env.core.NewContext())
    f = cm.CSingleScopeNameFinder(env.core)
    with pytest.raises(TypeError, match="Expected str, got int"):
        f.Find(rec, False, None)


def test_tables_resized_during_the_walk(env):
    rec = env.add("proj/mod.py", "", a=b":n1", b=b":n2")

    class Finder(cm.CSingleScopeNameFinder):
        def _MaybeAddSingleName(self, info, name, compound_ibytes, scope, ctx):
            info.type_equivs["added_" + name] = b":n3"

    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        Finder(env.core).Find(rec, False, None)

    class Core(ic.CInferenceCore):
        """Resolution that grows the table being walked."""

        def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=None):
            return env.core.NewContext()

        def Resolve(self, fully_scoped, ctx=None):
            rec.type_equivs["grown_%d" % len(rec.type_equivs)] = b":n9"
            return set()

    rec2 = env.add("proj/mod.py", "C|0|", a=b"other;:n1", b=b"more;:n2")
    rec = rec2
    core = Core()
    probe.set_core_fields(core, env.core._fLocCache, None, None, None)
    m = cm.CCompletionsMaker(core, for_attrib=False)
    it = env.core.ScopeRecordIter(rec2.key.for_loc, "C|0|", False, leaf_only=True,
                                  ctx=env.core.NewContext())
    next(iter(it))
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        m._AddNamesFromInfoBytesDict(it, rec2, False, True, False, env.core.NewContext())
    # The name whose resolution failed the walk was recorded before the check.
    assert set(m.GetCompletionsDict()) == {"a"}
