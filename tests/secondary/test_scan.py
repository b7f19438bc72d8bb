"""The resumable walks: the single-scope Scan over a record's items (clock,
cut-off items and their final try, the save) and the whole-file Scan over a
file's scopes (order, marks, FilterNeedsScan)."""
import pytest

import duvadera._quickops as qo
import duvadera.inferencestate as st
from duvadera import scopesweeper as ss
from fakes import FAR
from tarvbase import location

pytestmark = pytest.mark.native


def globals_(n):
    return {"g%03d" % i: b":G" for i in range(n)}


def test_empty_record_replaces_what_the_scan_made_and_finishes(world):
    # A scan that derives nothing still replaces its output: what it made
    # before (in another file too) goes.
    s = world.scanner()
    assert s.Scan(0.0) is ss.kFinishedScanning and s.fScanState is ss.kFinishedScanning
    assert world.cache.log == [("save", "f|0|", ":d", [], True), ("finished", "f|0|", ":d"),
                               ("trim",)]
    assert world.core.contexts == [(0.0, True)]  # one context per call, scans queued
    assert s.Scan(0.0) is ss.kFinishedScanning


def test_cheap_items_read_the_clock_every_51st(world):
    # Global items cost no work: 51 are examined past the end time, the 51st
    # ends the call, and the next goes on with the rest (none twice).
    world.record("")
    s = world.scanner(**globals_(60))
    assert s.Scan(0.0) is ss.kTimedOut
    assert len(world.cache.calls("get")) == 51
    assert s.Scan(FAR) is ss.kFinishedScanning
    assert len(world.cache.calls("get")) == 60


def test_item_cut_by_time_is_tried_again_uncut(world):
    # Past the end time a call item is cut off after its work and tried
    # again in the next call (also when it was the last item), as the same
    # try, bounded by the context's own budget, not the slice; a finished
    # item is not tried again.
    world.record("f|0|")
    world.core.answers.update(f={world.single(b":df|0|(a)")}, x={world.single(b":tint|0|:")})
    s = world.scanner("g|0|", f=b":C(x)", h=b":C()")
    before = qo.GetNowTime()
    results = [s.Scan(0.0) for _ in range(4)]
    assert results == [ss.kTimedOut] * 3 + [ss.kFinishedScanning]
    assert [n for _, n in world.core.asked].count("f") == 2
    ends = [end for end, _ in world.core.contexts]
    assert ends[:2] == [0.0, 0.0] and ends[3] == 0.0
    assert before + st.kMaxInferenceTime <= ends[2] <= qo.GetNowTime() + st.kMaxInferenceTime
    saved, = world.cache.calls("save")
    rec, = saved[3]
    assert rec.type_equivs == {":a0": b":tint|0|:"}  # what one uncut try stores


def test_a_retry_that_time_cuts_again_gets_twice_the_budget(world):
    # A try that needs more than the context's budget ends: each retry that
    # time cuts short again has twice the last one's budget. It was tried
    # with the same budget for ever, and the analysis never ended.
    world.record("f|0|")
    world.core.answers.update(f={world.single(b":df|0|(a)")}, x={world.single(b":tint|0|:")})
    world.core.takes["f"] = 3 * st.kMaxInferenceTime
    s = world.scanner("g|0|", f=b":C(x)")
    results = [s.Scan(0.0) for _ in range(5)]
    assert results == [ss.kTimedOut] * 4 + [ss.kFinishedScanning]
    budgets = [end for end, _ in world.core.contexts[1:4]]
    assert budgets[0] < budgets[1] < budgets[2]
    assert [n for _, n in world.core.asked].count("f") == 4  # the slice's, 1, 2, then 4 budgets
    saved, = world.cache.calls("save")
    rec, = saved[3]
    assert rec.type_equivs == {":a0": b":tint|0|:"}  # what one uncut try stores


def test_a_global_record_holds_what_the_global_read_wherever_the_slice_ended(world):
    # It held what the slice's context had read before it (a call's reads
    # in another file), so that where slices ended decided the record.
    other = location.CreateFromUrl("file:/src/other.py")
    world.record("")
    world.record("f|0|")
    world.core.answers.update(f={world.single(b":df|0|(a)")}, x={world.single(b":tint|0|:")})
    world.core.reads["f"] = [(other, "")]
    seen = []
    for end in (FAR, 0.0):
        s = world.scanner("g|0|", _n=b":G", f=b":C(x)")
        while s.Scan(end) is not ss.kFinishedScanning:
            pass
        made = {r.for_scope: r for r in world.cache.calls("save")[-1][3]}
        seen.append({loc.fUrl for loc, _ in made[""].scope_seen_dict})
        assert {loc for loc, _ in made["f|0|"].scope_seen_dict} == {world.mod, other}
    assert seen == [{world.mod.fUrl}] * 2


@pytest.mark.parametrize("reason, final_result, asked", [
    ("kCannotScan", ss.kFinishedScanning, 2),  # put off, then accepted on the final try
    ("kTooManyTerms", ss.kFinishedScanning, 1),  # cleared and used at once
])
def test_incomplete_callables(world, reason, final_result, asked):
    from duvadera.inferencestate import CInferContext
    world.core.incomplete["f"] = getattr(CInferContext, reason)
    s = world.scanner(f=b":C()")
    r = s.Scan(FAR)
    if asked == 2:
        assert r is ss.kTimedOut
        r = s.Scan(FAR)
    assert r is final_result and len(world.core.asked) == asked


@pytest.mark.parametrize("reason, scans", [
    (None, 1),
    ("kCannotScan", 2),  # put off until a scope it needs is scanned, then taken as it is
    ("kMissingImportStar", 1),  # every try meets it alike: taken at once
])
def test_incomplete_arguments(world, reason, scans):
    """What a call passes does not follow whether its item was put off: an
    argument a scope not scanned yet cuts short is read again on the final
    try, one cut short for a lasting reason is taken at once, and neither
    leaves out the other arguments."""
    from duvadera.inferencestate import CInferContext
    world.record("f|0|")
    world.core.answers.update(f={world.single(b":df|0|(a,b)")}, x={world.single(b":tint|0|:")},
                              y={world.single(b":tstr|0|:")})
    if reason:
        world.core.incomplete["x"] = getattr(CInferContext, reason)
    s = world.scanner("g|0|", f=b":C(x,y)")
    results = [s.Scan(FAR) for _ in range(scans)]
    assert results == [ss.kTimedOut] * (scans - 1) + [ss.kFinishedScanning]
    saved, = world.cache.calls("save")
    rec, = saved[3]
    assert rec.key.for_scope == "f|0|"
    assert rec.type_equivs == {":a0": b":tint|0|:", ":a1": b":tstr|0|:"}


def test_function_calls_switched_off(world):
    world.record("")
    world.mgr.fPrefMgr = {k: False for k in world.mgr.fPrefMgr}
    s = world.scanner(f=b":C()", **{"d[1]": b"x", "a.b": b":n1"})
    assert s._fSharedObjects.fScanFunctionCalls is False
    assert s.Scan(FAR) is ss.kFinishedScanning
    assert world.core.asked == [("f|0|", "a")]  # only the attribute set resolved


def test_recursive_scan_refused_and_logged(world):
    world.log.SetMaxLevel(3)
    s = world.scanner(f=b":C()")
    inner = []
    world.core.hook = lambda fs: inner.append(s.Scan(FAR))
    assert s.Scan(FAR) is ss.kFinishedScanning
    assert inner == [ss.kTimedOut]
    lines = [l for l in world.out.getvalue().splitlines() if "Scan call" in l or "recursively" in l]
    assert lines == ["scan: Entering CSingleScopeSecondaryScanner.Scan call",
                     "scan: CSingleScopeSecondaryScanner Scan called recursively",
                     "scan: Leaving CSingleScopeSecondaryScanner.Scan call"]


def test_exception_leaves_scan_resumable(world):
    s = world.scanner(a=b":C()", b=b":C()")

    def boom(fs):
        if fs.name == "b":
            raise KeyError("boom")
    world.core.hook = boom
    with pytest.raises(KeyError):
        s.Scan(FAR)
    assert s._fScanCalled is False
    assert s.Scan(FAR) is ss.kFinishedScanning  # b is lost, a still scanned
    assert [n for _, n in world.core.asked] == ["b", "a"]


def test_bad_items_raise_out_of_scan(world):
    s = world.scanner()
    for items, error in [([("a", "text")], TypeError), ([("a",)], ValueError),
                         ([("a", b"x", 1)], ValueError), ([1], TypeError)]:
        with pytest.raises(error):
            s.ExpandInfoPairList(items)


def test_whole_file_walks_scopes_in_order_and_marks_the_file(world):
    world.record("", C=b":cC|0|();:n1", f=b":df|0|()")
    world.record("C|0|", m=b":UC|0|.m|0|(self)", n=b":UC|0|.n|0|(self)")
    world.record("f|0|")
    world.record("C|0|.m|0|")
    world.record("C|0|.n|0|")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.Scan(FAR) is ss.kFinishedScanning
    order = [e[1] for e in world.cache.log if e[0] == "finished"]
    assert order == ["", "C|0|", "f|0|", "C|0|.m|0|", "C|0|.n|0|"]
    assert world.cache.log[-2:] == [("done", ":d", True, 3.0), ("write", [world.mod])]
    w.destroy()


@pytest.mark.parametrize("records", [{}, {"": 3.0, "f|0|": 4.0}, {"": 3.0}])
def test_whole_file_marks_only_complete_files(world, records):
    # Each record also defines f|0| again: the walk still scans it once.
    for scope, disk in records.items():
        world.record(scope, disk=disk, f=b":df|0|()")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.Scan(FAR) is ss.kFinishedScanning
    # The module has no record; or f has another disk time; or f has none.
    assert not world.cache.calls("done") and not world.cache.calls("write")
    assert [e[1] for e in world.cache.calls("finished")] == list(records)
    w.destroy()


def test_whole_file_passes_over_another_modules_scopes(world):
    # A method of another module's specialised generic class, copied into
    # this file's record without a location: its scope has no record here,
    # and no class of its name is this file's, so the file is still done.
    # A missing scope of a class that is this file's still leaves it undone.
    world.record("", C=b":cC|0|()", rl=b":mIO|0|[int].readline|0|(self)")
    world.record("C|0|", m=b":UC|0|.m|0|(self)")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.Scan(FAR) is ss.kFinishedScanning
    assert not world.cache.calls("done")  # C|0|.m|0| is this file's and has no record
    w.destroy()
    world.record("C|0|.m|0|")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.Scan(FAR) is ss.kFinishedScanning
    assert [e[1] for e in world.cache.calls("finished")][-3:] == ["", "C|0|", "C|0|.m|0|"]
    assert world.cache.log[-2:] == [("done", ":d", True, 3.0), ("write", [world.mod])]
    w.destroy()


def test_whole_file_resumes_the_scope_in_progress_first(world):
    world.record("", f=b":df|0|()", call=b":C()")
    world.record("f|0|")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    assert w.Scan(0.0) is ss.kTimedOut  # past the end after the module scope's call item
    assert w.Scan(0.0) is ss.kTimedOut  # the module scope's end, then the clock between scopes
    assert w.Scan(FAR) is ss.kFinishedScanning
    assert [e[1] for e in world.cache.calls("finished")] == ["", "f|0|"]
    w.destroy()


def test_filter_needs_scan(world, capsys):
    world.record("")
    w = ss.CWholeFileSecondaryScanner(world.mod, ":d", None)
    other = {(world.other, "x|0|", ":d"), (world.mod, "x|0|", ":p")}
    assert w.FilterNeedsScan(other) is other
    assert w.Scan(FAR) is ss.kFinishedScanning
    needs = {(world.mod, "g|0|", ":d"), (world.mod, "", ":d")} | other
    assert w.FilterNeedsScan(needs) == other
    world.record("g|0|")
    for _ in range(21):  # queued while its count is 20 or less
        assert w.FilterNeedsScan({(world.mod, "g|0|", ":d")}) == set()
        w.Scan(FAR)
    assert capsys.readouterr().out == ""
    assert w.FilterNeedsScan({(world.mod, "g|0|", ":d")}) == set()  # 21 done: refused
    assert capsys.readouterr().out == "Too many scans in mod.py: g|0|\n"
    assert w.Scan(FAR) is ss.kFinishedScanning
    assert len([e for e in world.cache.calls("finished") if e[1] == "g|0|"]) == 21
    with pytest.raises(TypeError):
        w.FilterNeedsScan({"not a triple"})
    w.destroy()
