"""Visible documents: the GUI manager followed through the registry, and the
scans of the visible locations raised and put first."""
import pytest

import singleton
from conftest import ASSERTS, D, P, Item, listed, new_loc, pending
from edit.editor import CHelpDocument, CSourceEditor
from guiutils import guimgr

pytestmark = pytest.mark.native


@pytest.fixture
def gui():
    g = guimgr.CGuiManager()
    yield g
    g.destroy()


def show(gui, active, *others):
    """Makes `active` (a location, or a document) the active document of
    `gui`, with the other locations visible."""
    doc = CSourceEditor(active) if not isinstance(active, (CHelpDocument, type(None))) else active
    records = [(doc, getattr(doc, "fCache", None) and doc.fCache.fLocation, True, False)]
    records += [(CSourceEditor(loc), loc, True, False) for loc in others]
    gui.ShowDocuments(doc, records)


def test_follows_the_first_gui_manager_only(queue, gui):
    registry = singleton.GetSingletons()
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    registry.SetGuiMgr(gui)
    assert queue._fGuiMgr is gui
    assert queue._fActiveDocLoc is None           # filled at the first change only
    show(gui, b)
    assert queue._fActiveDocLoc is b and queue._fVisibleDocLocs == {b}
    other = guimgr.CGuiManager()
    try:
        registry.SetGuiMgr(other)
        assert queue._fGuiMgr is gui
        registry.SetGuiMgr(gui)
        asked = []
        gui.GetActiveDocument = lambda: asked.append(1) or gui.fActiveDocument
        show(gui, a)
        assert queue._fActiveDocLoc is a and asked == [1]   # connected once
        show(other, b)
        assert queue._fActiveDocLoc is a
    finally:
        other.destroy()


def test_no_source_editor_changes_nothing(queue, gui):
    singleton.GetSingletons().SetGuiMgr(gui)
    a = new_loc()
    show(gui, a)
    for doc in (None, CHelpDocument(new_loc())):
        gui.ShowDocuments(doc, [(doc, new_loc(), True, False)])
        assert queue._fActiveDocLoc is a and queue._fVisibleDocLocs == {a}


def test_documents_asked_visible_only_without_help(queue, gui):
    singleton.GetSingletons().SetGuiMgr(gui)
    a, hidden, help_loc, shown = new_loc(), new_loc(), new_loc(), new_loc()
    gui.ShowDocuments(CSourceEditor(a), [
        (CSourceEditor(a), a, True, False), (CSourceEditor(hidden), hidden, False, False),
        (CHelpDocument(help_loc), help_loc, True, True), (CSourceEditor(shown), shown, True, False)])
    assert queue._fVisibleDocLocs == {a, shown}


def test_update_raises_background_scans(queue):
    a, b, c = new_loc(), new_loc(), new_loc()
    queue.AddScanPairs([(c, "q")], P)
    queue.AddScanPairs([(a, "z"), (a, "m"), (a, "b")], P)
    queue.AddScanPairs([(b, "s")], P)
    queue.AddScanPairs([(b, "t")], D, 0)
    queue.UpdateForVisibleDocuments(a, [b])
    assert listed(queue) == {(1, P): [(a, ["b", "m", "z"]), (b, ["s"])], (2, P): [(c, ["q"])],
                             (0, D): [(b, ["t"])]}
    assert pending(queue)[a] == {("b", P): 1, ("m", P): 1, ("z", P): 1}
    assert queue._fPerScanNameCounts == {P: (5, 3), D: (1, 1)}


def test_update_without_an_active_document(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P)
    queue.UpdateForVisibleDocuments(None, iter([a]))
    assert (queue._fActiveDocLoc, queue._fVisibleDocLocs) == (None, {a})
    assert listed(queue) == {(1, P): [(a, ["s"])]}


def test_same_documents_move_nothing(queue):
    a, b = new_loc(), new_loc()
    queue.UpdateForVisibleDocuments(a, [b])
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.UpdateForVisibleDocuments(a, [b, a])   # the same set, in another order
    assert listed(queue) == {(2, P): [(b, ["s"]), (a, ["s"])]}


def test_interactive_and_typing_scans_only_move_first(queue):
    a, b, c = new_loc(), new_loc(), new_loc()
    queue.AddScanPairs([(c, "s"), (a, "s")], P, 1)
    queue.AddScanPairs([(c, "s"), (b, "s")], D, 0)
    queue.UpdateForVisibleDocuments(a, [b])
    assert listed(queue) == {(1, P): [(a, ["s"]), (c, ["s"])], (0, D): [(b, ["s"]), (c, ["s"])]}
    assert pending(queue)[b] == {("s", D): 0}


def test_move_between_queues(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "a"), (a, "c"), (a, "e")], P, 2)
    queue.AddScanPairs([(a, "b")], P, 1)
    low, high = queue._GetSingleQueue(P, 2), queue._GetSingleQueue(P, 1)
    queue._MoveScansBetweenQueues(a, ["e", "x", "a"], low, high)  # x is not queued there
    assert listed(queue) == {(1, P): [(a, ["a", "b", "e"])], (2, P): [(a, ["c"])]}
    assert pending(queue)[a] == {("a", P): 1, ("b", P): 1, ("c", P): 2, ("e", P): 1}
    queue._MoveScansBetweenQueues(a, ["c"], low, high)            # emptied: dropped
    assert len(low.fOrderedDict) == 0
    queue._MoveScansBetweenQueues(a, ["c"], low, high)            # nothing there: nothing
    queue._MoveScansBetweenQueues(new_loc(), None, low, high)
    assert listed(queue) == {(1, P): [(a, ["a", "b", "c", "e"])]}


def test_move_onto_a_whole_file_and_a_whole_file_onto_scopes(queue):
    a, b = new_loc(), new_loc()
    queue.AddScanPairs([(a, "s"), (a, "t")], P, 2)
    queue.AddScanPairs([(a, "*")], P, 1)
    low, high = queue._GetSingleQueue(P, 2), queue._GetSingleQueue(P, 1)
    queue._MoveScansBetweenQueues(a, None, low, high)
    assert listed(queue) == {(1, P): [(a, ["*"])]} and pending(queue) == {a: {("*", P): 1}}
    queue.AddScanPairs([(b, "*")], P, 2)
    queue.AddScanPairs([(b, "s"), (b, "t")], P, 1)
    queue._MoveScansBetweenQueues(b, None, low, high)
    assert listed(queue)[(1, P)][0] == (b, ["*"]) and pending(queue)[b] == {("*", P): 1}
    assert queue._fPerScanNameCounts == {P: (2, 2)}


def test_move_checks_its_queues(queue):
    a = new_loc()
    queue.AddScanPairs([(a, "s")], P)
    p2, d1 = queue._GetSingleQueue(P, 2), queue._GetSingleQueue(D, 1)
    for bad in (None, "queue"):
        with pytest.raises(TypeError):
            queue._MoveScansBetweenQueues(a, None, bad, d1)
    if ASSERTS:
        with pytest.raises(AssertionError):
            queue._MoveScansBetweenQueues(a, None, p2, d1)
        assert listed(queue) == {(2, P): [(a, ["s"])]}
    else:
        queue._MoveScansBetweenQueues(a, None, p2, d1)
        assert listed(queue) == {(1, D): [(a, ["s"])]}


def test_handler_failures_reach_the_signal(queue, gui, caplog):
    singleton.GetSingletons().SetGuiMgr(gui)

    class Broken(CSourceEditor):
        def __getattribute__(self, name):
            if name == "fCache":
                raise RuntimeError("no buffer")
            return object.__getattribute__(self, name)
    gui.ShowDocuments(Broken(new_loc()), [])
    assert "Error during emit()" in caplog.text and queue._fActiveDocLoc is None
    assert queue.First() == Item(None, None, None, None)
