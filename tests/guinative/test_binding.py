"""The TGuiCppImpl module as a PyQt6 binding: its contents, the by-type event
filter, wrapper invalidation and the walk over wrapped descendants."""
import pytest

from guirunner import gui  # noqa: F401  (the fixture)

# The macOS constants, in the module's order, with their values.
MAC_FLAGS = [
    ("MacNSAlphaShiftKeyMask", 1 << 16), ("MacNSShiftKeyMask", 1 << 17),
    ("MacNSControlKeyMask", 1 << 18), ("MacNSAlternateKeyMask", 1 << 19),
    ("MacNSCommandKeyMask", 1 << 20), ("MacNSNumericPadKeyMask", 1 << 21),
    ("MacNSHelpKeyMask", 1 << 22), ("MacNX_DEVICELALTKEYMASK", 32),
    ("MacNSKeyDown", 10), ("MacNSKeyUp", 11), ("MacNSFlagsChanged", 12),
    ("MackVK_Return", 36), ("MackVK_Tab", 48), ("MackVK_Space", 49),
    ("MackVK_Delete", 51), ("MackVK_Escape", 53), ("MackVK_Command", 55),
    ("MackVK_Shift", 56), ("MackVK_CapsLock", 57), ("MackVK_Option", 58),
    ("MackVK_Control", 59), ("MackVK_RightShift", 60), ("MackVK_RightOption", 61),
    ("MackVK_RightControl", 62), ("MackVK_Function", 63), ("MackVK_F17", 64),
    ("MackVK_VolumeUp", 72), ("MackVK_VolumeDown", 73), ("MackVK_Mute", 74),
    ("MackVK_F18", 79), ("MackVK_F19", 80), ("MackVK_F20", 90), ("MackVK_F5", 96),
    ("MackVK_F6", 97), ("MackVK_F7", 98), ("MackVK_F3", 99), ("MackVK_F8", 100),
    ("MackVK_F9", 101), ("MackVK_F11", 103), ("MackVK_F13", 105), ("MackVK_F16", 106),
    ("MackVK_F14", 107), ("MackVK_F10", 109), ("MackVK_F12", 111), ("MackVK_F15", 113),
    ("MackVK_Help", 114), ("MackVK_Home", 115), ("MackVK_PageUp", 116),
    ("MackVK_ForwardDelete", 117), ("MackVK_F4", 118), ("MackVK_End", 119),
    ("MackVK_F2", 120), ("MackVK_PageDown", 121), ("MackVK_F1", 122),
    ("MackVK_LeftArrow", 123), ("MackVK_RightArrow", 124), ("MackVK_DownArrow", 125),
    ("MackVK_UpArrow", 126),
]


def test_module_contents_and_signatures(gui):
    out = gui.ok("""
    import enum
    from PyQt6.QtCore import QMetaType
    F = G.MacModifierFlags
    print([(m.name, m.value) for m in F])
    print(issubclass(F, enum.Enum), isinstance(F.MacNSKeyDown, int))
    print(QMetaType.fromName(b'MacModifierFlags').isValid(),
          QMetaType.fromName(b'QSharedPointer<CInvalidateWrapperOnDel>').isValid())
    print(repr(G.TARV_ENSURE_WRAPPER_INVALIDATION))
    print(G.TGuiApplication.__mro__[1] is QApplication,
          G.TGuiIdleCallbackSupport.__mro__[1] is QObject,
          G.TGuiByTypeEventFilter.__mro__[1] is QObject)
    for f in (G.TGuiIdleCallbackSupport, G.TGuiIdleCallbackSupport.AddCallback,
              G.TGuiIdleCallbackSupport.RemoveCallback, G.TGuiIdleCallbackSupport.GetBlocked,
              G.TGuiIdleCallbackSupport.SetBlocked,
              G.TGuiIdleCallbackSupport.GetEnableDebugLogging,
              G.TGuiIdleCallbackSupport.SetEnableDebugLogging,
              G.TGuiApplication, G.TGuiApplication.CreateInstance,
              G.TGuiApplication.SetFileOpenCallback,
              G.TGuiApplication.SetNativeKeyEventCallback,
              G.TGuiByTypeEventFilter, G.TGuiByTypeEventFilter.CreateInstance,
              G.TGuiByTypeEventFilter.SetValidEventTypes,
              G.EnsureInvalidateOnDelete, G.GetWrappedDescendents,
              G.MacNSEventRef, G.MacNSEventRef.characters,
              G.MacNSEventRef.charactersIgnoringModifiers, G.MacNSEventRef.keyCode,
              G.MacNSEventRef.modifierFlags, G.MacNSEventRef.type):
        print(f.__doc__)
    """, app=False)
    lines = out.splitlines()
    assert eval(lines[0]) == MAC_FLAGS and len(MAC_FLAGS) == 58
    assert lines[1:5] == ["True False", "True True", "'TARV_ENSURE_WRAPPER_INVALIDATION'",
                          "True True True"]
    assert lines[5:] == [
        "TGuiIdleCallbackSupport(callback: object)",
        "AddCallback(self, callback: object, priority: int) -> int",
        "RemoveCallback(self, idle_id: int) -> bool",
        "GetBlocked(self) -> bool",
        "SetBlocked(self, blocked: bool)",
        "GetEnableDebugLogging(self) -> bool",
        "SetEnableDebugLogging(self, enable_debug_logging: bool)",
        "TGuiApplication()",
        "CreateInstance(argv: object) -> typing.Optional[TGuiApplication]",
        "SetFileOpenCallback(self, callback: object)",
        "SetNativeKeyEventCallback(self, callback: object)",
        "TGuiByTypeEventFilter(upStream: typing.Optional[QObject], "
        "aliveObj: typing.Optional[QObject] = None)",
        "CreateInstance(upStream: typing.Optional[QObject], parent: typing.Optional[QObject])"
        " -> typing.Optional[TGuiByTypeEventFilter]",
        "SetValidEventTypes(self, event_types: Iterable[int])",
        "EnsureInvalidateOnDelete(o: typing.Optional[QObject], descendants: bool)",
        "GetWrappedDescendents(o: typing.Optional[QObject]) -> object",
        "MacNSEventRef()", "MacNSEventRef(a0: MacNSEventRef)",
        "characters(self) -> object",
        "charactersIgnoringModifiers(self) -> object",
        "keyCode(self) -> object",
        "modifierFlags(self) -> object",
        "type(self) -> object",
    ]


@pytest.mark.parametrize("meddle", ["del sip._C_API", "sip._C_API = 5"])
def test_import_without_the_runtime_capsule_fails_cleanly(gui, meddle):
    out = gui.ok(f"""
    import sys
    from PyQt6 import sip
    {meddle}
    try:
        import TGuiCppImpl
    except AttributeError as e:
        print(e, 'TGuiCppImpl' in sys.modules)
    """, app=False, prelude=False)
    assert out.strip() == "PyQt6.sip._C_API is missing or has the wrong type False"


FILTER = """
class Target(QObject):
    def __init__(self, answer):
        super().__init__()
        self.answer, self.seen = answer, []
    def eventFilter(self, watched, event):
        self.seen.append(event.type().value)
        return self.answer

class Watched(QWidget):
    def __init__(self):
        super().__init__()
        self.got = []
    def event(self, e):
        if e.type() in (QEvent.Type.KeyPress, QEvent.Type.MouseButtonPress):
            self.got.append(e.type().value)
        return super().event(e)

from PyQt6.QtCore import QPointF, Qt
from PyQt6.QtGui import QKeyEvent, QMouseEvent

def press_both(w):
    QApplication.sendEvent(w, QKeyEvent(QEvent.Type.KeyPress, Qt.Key.Key_A,
                                        Qt.KeyboardModifier.NoModifier, 'a'))
    QApplication.sendEvent(w, QMouseEvent(QEvent.Type.MouseButtonPress, QPointF(1, 1),
                                          QPointF(1, 1), Qt.MouseButton.LeftButton,
                                          Qt.MouseButton.LeftButton,
                                          Qt.KeyboardModifier.NoModifier))
"""


@pytest.mark.parametrize("types, answer, seen, got", [
    # the mouse press stops at the target
    pytest.param("[2]", True, [2], [6], marks=pytest.mark.native),
    ("[2]", False, [2], [6, 2]),      # ... or goes on
    ("[2, 6, 2]", False, [6, 2], [6, 2]),
    ("[]", True, [], [6, 2]),         # nothing forwarded
    ("None", True, [], [6, 2]),       # no types set yet
])
def test_by_type_filter_forwards_listed_types(gui, types, answer, seen, got):
    out = gui.ok(FILTER, f"""
    target, w = Target({answer}), Watched()
    f = G.TGuiByTypeEventFilter.CreateInstance(target, w)
    if {types} is not None:
        f.SetValidEventTypes({types})
    w.installEventFilter(f)
    press_both(w)
    print(target.seen, w.got, f.parent() is w, sip.ispyowned(f))
    """)
    assert out.strip() == f"{seen} {got} True False"


@pytest.mark.native
def test_by_type_filter_without_live_target_forwards_nothing(gui):
    # Forwarding goes through a guarded pointer: a target destroyed before
    # the filter is not called.
    out = gui.ok(FILTER, """
    w = Watched()
    no_target = G.TGuiByTypeEventFilter(None, w)
    target = Target(True)
    f = G.TGuiByTypeEventFilter.CreateInstance(target, w)
    for flt in (no_target, f):
        flt.SetValidEventTypes([2, 6])
        w.installEventFilter(flt)
    sip.delete(target)
    press_both(w)
    print(w.got)
    """)
    assert out.strip() == "[6, 2]"


def test_by_type_filter_subclass_reimplements_event_filter(gui):
    out = gui.ok(FILTER, """
    class Mine(G.TGuiByTypeEventFilter):
        def eventFilter(self, watched, event):
            print('mine', event.type().value)
            return super().eventFilter(watched, event)
    target, w = Target(True), Watched()
    f = Mine(target, w)
    f.SetValidEventTypes(iter([6]))
    w.installEventFilter(f)
    press_both(w)
    print(target.seen, w.got, sip.ispyowned(f))
    """)
    assert out.splitlines()[-3:] == ["mine 6", "mine 2", "[6] [2] False"]


@pytest.mark.native
def test_child_wrapper_invalidated_when_qt_deletes_it(gui):
    # Wrappers of objects that Qt made, found from Python, die with them. (The
    # PyQt6 runtime of this system already drops such wrappers from its map as
    # the object's destruction starts, so the lookup finds none and nothing
    # is written; the holder below shows the reporting path.)
    out = gui.ok("""
    from PyQt6.QtWidgets import QStackedWidget, QTabBar, QTabWidget
    tabs = QTabWidget()
    bar, stack = tabs.findChild(QTabBar), tabs.findChild(QStackedWidget)
    G.EnsureInvalidateOnDelete(tabs, True)
    G.EnsureInvalidateOnDelete(tabs, True)   # marking again changes nothing
    sip.delete(tabs)
    for w in (bar, stack):
        try:
            w.objectName()
        except RuntimeError as e:
            print(e)
    """)
    lines = out.splitlines()
    errors = ["wrapped C/C++ object of type QStackedWidget has been deleted",
              "wrapped C/C++ object of type QTabBar has been deleted"]
    assert sorted(line for line in lines if not line.startswith("Calling")) == errors
    assert set(lines) - set(errors) <= {"Calling InvalidatSipWrapper on QStackedWidget",
                                        "Calling InvalidatSipWrapper on QTabBar"}


@pytest.mark.native
def test_releasing_the_holder_invalidates_and_reports(gui):
    out = gui.ok("""
    from PyQt6.QtWidgets import QTabBar, QTabWidget
    name = G.TARV_ENSURE_WRAPPER_INVALIDATION
    tabs = QTabWidget()
    bar = tabs.findChild(QTabBar)
    G.EnsureInvalidateOnDelete(bar, False)
    print(bar.dynamicPropertyNames() == [name.encode()])
    bar.setProperty(name, None)   # drops the last reference to the holder
    print(sip.isdeleted(bar))
    try:
        bar.count()
    except RuntimeError as e:
        print(e)
    """)
    assert out.splitlines() == ["True", "Calling InvalidatSipWrapper on QTabBar", "True",
                                "wrapped C/C++ object of type QTabBar has been deleted"]


def test_invalidation_without_setdeleted_is_retried(gui):
    # A failed lookup of the runtime's setdeleted is printed and tried again
    # at the next invalidation.
    proc = gui.run("""
    from PyQt6.QtWidgets import QTabBar, QTabWidget
    name = G.TARV_ENSURE_WRAPPER_INVALIDATION
    bars = []
    for _ in range(2):
        tabs = QTabWidget()
        bars.append((tabs, tabs.findChild(QTabBar)))
        G.EnsureInvalidateOnDelete(bars[-1][1], False)
    saved = sip.setdeleted
    del sip.setdeleted
    bars[0][1].setProperty(name, None)
    sip.setdeleted = saved
    bars[1][1].setProperty(name, None)
    print(sip.isdeleted(bars[0][1]), sip.isdeleted(bars[1][1]))
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["Calling InvalidatSipWrapper on QTabBar"] * 2 + [
        "False True"]
    assert "AttributeError" in proc.stderr and "setdeleted" in proc.stderr


def test_marking_rules(gui):
    out = gui.ok("""
    from PyQt6.QtWidgets import QStackedWidget, QTabBar, QTabWidget
    name = G.TARV_ENSURE_WRAPPER_INVALIDATION
    def marked(o):
        return name.encode() in [bytes(n) for n in o.dynamicPropertyNames()]
    G.EnsureInvalidateOnDelete(None, True)
    # Without descendants only the object itself is marked.
    tabs = QTabWidget()
    G.EnsureInvalidateOnDelete(tabs, False)
    bar, stack = tabs.findChild(QTabBar), tabs.findChild(QStackedWidget)
    print(marked(tabs), marked(bar), marked(stack))
    # A property holding another value counts as marked and is left alone.
    bar.setProperty(name, 'taken')
    G.EnsureInvalidateOnDelete(tabs, True)
    print(bar.property(name), marked(stack))
    sip.delete(tabs)
    print(sip.isdeleted(bar), sip.isdeleted(stack))
    # Marked objects without a wrapper die silently.
    quiet = QTabWidget()
    G.EnsureInvalidateOnDelete(quiet, True)
    sip.delete(quiet)
    print('end')
    """)
    assert out.splitlines() == ["True False False", "taken True", "True True", "end"]


@pytest.mark.native
def test_wrapped_descendants_in_tree_order(gui):
    out = gui.ok("""
    name = G.TARV_ENSURE_WRAPPER_INVALIDATION.encode()
    root = QObject(); root.setObjectName('root')
    def node(n, parent):
        o = QObject(parent); o.setObjectName(n); return o
    a = node('a', root); a1 = node('a1', a); a2 = node('a2', a)
    b = node('b', root); b1 = node('b1', b); b1x = node('b1x', b1)
    print([o.objectName() for o in G.GetWrappedDescendents(root)])
    print(root.dynamicPropertyNames() == [], G.GetWrappedDescendents(None),
          G.GetWrappedDescendents(b1x))
    # Only a grandchild has a wrapper: the tab widget's stack and bar do not.
    from PyQt6.QtWidgets import QTabWidget
    tabs = QTabWidget()
    page = QWidget(); page.setObjectName('page')
    tabs.addTab(page, 'p')
    found = G.GetWrappedDescendents(tabs)
    print([o.objectName() for o in found])
    everything = tabs.findChildren(QObject)
    print(len(everything) > 2,
          all(name in [bytes(n) for n in o.dynamicPropertyNames()] for o in everything))
    """)
    assert out.splitlines() == ["['a', 'a1', 'a2', 'b', 'b1', 'b1x']", "True [] []",
                                "['page']", "True True"]


@pytest.mark.parametrize("victim, found", [
    ("b", "['a', 'a1']"),
    pytest.param("a1", "['a', 'b', 'b1']", marks=pytest.mark.native),
    ("b1", "['a', 'a1', 'b']"),
])
def test_walks_survive_objects_deleted_while_marked(gui, victim, found):
    # Marking sends the object an event, and Python code answering it may
    # delete objects the walk has yet to reach.
    out = gui.ok(f"""
    class Deleter(QObject):
        def event(self, e):
            if e.type() == QEvent.Type.DynamicPropertyChange and pending:
                sip.delete(nodes[pending.pop()])
            return super().event(e)
    def tree():
        root = QObject()
        a = Deleter(root); a.setObjectName('a')
        made = dict(a=a)
        for n, parent in (('a1', 'a'), ('b', None), ('b1', 'b')):
            made[n] = QObject(made[parent] if parent else root)
            made[n].setObjectName(n)
        return root, made
    root, nodes = tree()
    pending = ['{victim}']
    print([o.objectName() for o in G.GetWrappedDescendents(root)])
    root, nodes = tree()
    pending = ['{victim}']
    G.EnsureInvalidateOnDelete(root, True)
    print(sip.isdeleted(nodes['{victim}']))
    """)
    assert out.splitlines() == [found, "True"]


def test_deep_tree_walk(gui):
    out = gui.ok("""
    root = QObject()
    o = root
    for i in range(20000):
        o = QObject(o)
    print(len(G.GetWrappedDescendents(root)))
    G.EnsureInvalidateOnDelete(root, True)
    print('ok')
    """)
    assert out.split() == ["20000", "ok"]


@pytest.mark.parametrize("call, error", [
    ("G.EnsureInvalidateOnDelete(1, True)",
     "EnsureInvalidateOnDelete(o: typing.Optional[QObject], descendants: bool): "
     "argument 1 has unexpected type 'int'"),
    ("G.EnsureInvalidateOnDelete(QObject())", "EnsureInvalidateOnDelete(o: typing.Optional"),
    ("G.GetWrappedDescendents('x')", "GetWrappedDescendents(o: typing.Optional[QObject])"),
    ("G.GetWrappedDescendents(dead)", "wrapped C/C++ object of type QObject has been deleted"),
    ("G.EnsureInvalidateOnDelete(dead, False)", "has been deleted"),
    ("G.TGuiByTypeEventFilter(dead)", "has been deleted"),
    ("G.TGuiByTypeEventFilter.CreateInstance(QObject(), 3)", "argument 2 has unexpected type"),
    ("G.TGuiByTypeEventFilter(None).SetValidEventTypes(['a'])",
     "index 0 has type 'str' but 'int' is expected"),
    ("G.TGuiByTypeEventFilter(None).SetValidEventTypes(5)", "SetValidEventTypes"),
])
def test_bad_arguments(gui, call, error):
    out = gui.ok(f"""
    dead = QObject()
    sip.delete(dead)
    try:
        {call}
    except (TypeError, RuntimeError) as e:
        print(type(e).__name__, e)
    """)
    assert error in out


@pytest.mark.native
def test_handlers_called_with_no_event(gui):
    # Python may call the event handlers of the module's classes with None,
    # as it may those of any Qt class: nothing is read from a missing event.
    out = gui.ok("""
    s = G.TGuiIdleCallbackSupport(None)
    s.AddCallback(lambda: print('called') or True, 0)
    s.timerEvent(None)
    f = G.TGuiByTypeEventFilter(QObject())
    f.SetValidEventTypes([0, 2])
    app.SetFileOpenCallback(print)
    print(f.eventFilter(None, None), app.event(None))
    """)
    assert out.strip() == "False False"


@pytest.mark.native
def test_objects_destroyed_after_finalization_skip_python(gui):
    # Qt objects that outlive the interpreter (deleted by a C exit handler)
    # must not take the interpreter lock: the process exits cleanly.
    proc = gui.run("""
    from PyQt6.QtWidgets import QMainWindow
    win = QMainWindow()
    bar = win.menuBar()
    G.EnsureInvalidateOnDelete(win, True)
    s = G.TGuiIdleCallbackSupport(print)
    s.AddCallback(print, 1)
    f = G.TGuiByTypeEventFilter(None)
    for o in (win, s, f):
        sip.transferto(o, None)
        hook.delete_at_exit(sip.unwrapinstance(o))
    print('done')
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "done\n"
    assert "Fatal" not in proc.stderr
