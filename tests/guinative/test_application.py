"""TGuiApplication: creation from argv, native key events (delivered here by
the test hook, as the window system would) and file-open events."""
import pytest

from guirunner import gui  # noqa: F401  (the fixture)

KEYS = """
class Editor(QWidget):
    # Records the key presses and releases that reach Qt.
    def __init__(self):
        super().__init__()
        self.keys = []
    def keyPressEvent(self, e):
        self.keys.append(('press', e.text()))
    def keyReleaseEvent(self, e):
        self.keys.append(('release', e.text()))

editor = Editor()
target = sip.unwrapinstance(editor)
seen = []

def key(type_=10, chars='a', plain=None, code=0, flags=0):
    return hook.send_key_event(type_, code, flags, chars, chars if plain is None else plain,
                               target)
"""


def test_create_instance_argv_and_single_instance(gui):
    out = gui.ok("""
    argv = ['prog', b'caf\\xc3\\xa9', 'na\\u00efve', b'cut\\x00here']
    class Huge:
        # Claims more items than memory could hold pointers for.
        def __len__(self):
            return 2**31 - 2
        def __getitem__(self, i):
            if i:
                raise TypeError(i)
            return 'prog'
    for bad in (5, ['prog', 3], ['prog', b'x', None], Huge()):
        try:
            G.TGuiApplication.CreateInstance(bad)
        except TypeError as e:
            print('TypeError')
    app = G.TGuiApplication.CreateInstance(argv)
    print(QApplication.instance() is app, type(app).__name__, sip.ispyowned(app))
    print(app.arguments())
    print(G.TGuiApplication.CreateInstance(['other']) is app, app.arguments()[0])
    """, app=False)
    lines = out.splitlines()
    assert lines[:4] == ["TypeError"] * 4
    assert lines[4:] == ["True TGuiApplication False",
                         "['prog', 'café', 'naïve', 'cut']",
                         "True prog"]


def test_create_instance_made_while_fetching_argv(gui):
    # Python code run by the argument fetch makes the instance first: the
    # outer call returns that one instead of making a second.
    out = gui.ok("""
    class Sneaky(list):
        def __getitem__(self, i):
            if i == 1:
                G.TGuiApplication.CreateInstance(['inner'])
            return list.__getitem__(self, i)
    app = G.TGuiApplication.CreateInstance(Sneaky(['outer', 'x']))
    print(app is QApplication.instance(), app.arguments())
    """, app=False)
    assert out.strip() == "True ['inner']"


@pytest.mark.parametrize("how", [
    "sip.delete(app)",
    pytest.param("app.SetFileOpenCallback(lambda name: sip.delete(app))\n"
                 "print(hook.send_file_open('/tmp/x.py'))", marks=pytest.mark.native),
], ids=["directly", "by-file-open-callback"])
def test_create_instance_after_the_application_was_deleted(gui, how):
    # The single instance is never made twice, and a deleted one is not
    # handed out again; one deleted by its own file-open callback skips Qt's
    # handling of the event.
    out = gui.ok(how, """
    print(G.TGuiApplication.CreateInstance(sys.argv), QApplication.instance())
    """)
    assert out.splitlines()[-1] == "None None"


def test_qt_consumes_its_own_options(gui):
    out = gui.ok("""
    app = G.TGuiApplication.CreateInstance(('prog', '-platform', 'offscreen', 'file.py'))
    print(app.arguments(), QApplication.platformName())
    """, app=False)
    assert out.strip() == "['prog', 'file.py'] offscreen"


@pytest.mark.parametrize("answer, consumed, reaches_qt", [
    pytest.param("True", True, False, marks=pytest.mark.native),
    ("False", False, True),
    ("None", False, True),
    ("1", True, False),
])
def test_key_event_callback_decides_consumption(gui, answer, consumed, reaches_qt):
    out = gui.ok(KEYS, f"""
    def on_key(ev):
        seen.append((ev.type(), ev.keyCode(), ev.modifierFlags(), ev.characters(),
                     ev.charactersIgnoringModifiers()))
        return {answer}
    app.SetNativeKeyEventCallback(on_key)
    print(key(10, 'A', 'a', 0, int(G.MacModifierFlags.MacNSShiftKeyMask.value)),
          key(11, 'A', 'a', 0))
    print(seen)
    print(editor.keys)
    """)
    lines = out.splitlines()
    assert lines[0] == f"{consumed} {consumed}"
    assert lines[1] == "[(10, 0, 131072, 'A', 'a'), (11, 0, 0, 'A', 'a')]"
    assert lines[2] == ("[('press', 'A'), ('release', 'A')]" if reaches_qt else "[]")


def test_event_fields_and_surrogates(gui):
    out = gui.ok(KEYS, """
    def on_key(ev):
        seen.append((ev.characters(), len(ev.characters()), ev.charactersIgnoringModifiers(),
                     ev.keyCode() == G.MacModifierFlags.MackVK_UpArrow.value))
        return True
    app.SetNativeKeyEventCallback(on_key)
    key(10, '\\U0001F600', '', 126, 1 << 20)
    c, n, plain, up = seen[0]
    print(n, [hex(ord(u)) for u in c], repr(plain), up)
    """)
    assert out.strip() == "2 ['0xd83d', '0xde00'] '' True"


def test_key_event_callback_failures_swallow_the_event(gui):
    proc = gui.run(KEYS, """
    class BadTruth:
        def __bool__(self):
            raise ArithmeticError('no truth')
    def boom(ev):
        raise ValueError('boom')
    for cb in (boom, lambda ev: BadTruth()):
        app.SetNativeKeyEventCallback(cb)
        print(key())
    print(editor.keys)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[:3] == ["True", "True", "[]"]
    assert "ValueError: boom" in proc.stderr and "ArithmeticError: no truth" in proc.stderr


def test_only_key_down_and_up_reach_the_callback(gui):
    out = gui.ok(KEYS, """
    app.SetNativeKeyEventCallback(lambda ev: seen.append(ev.type()) or True)
    print([key(t) for t in (12, 10, 11, 1, 0)], seen)
    """)
    assert out.strip() == "[False, True, True, False, False] [10, 11]"


@pytest.mark.native
def test_kept_event_reference_raises_after_the_call(gui):
    out = gui.ok(KEYS, """
    kept = []
    def on_key(ev):
        kept.append(ev)
        kept.append(G.MacNSEventRef(ev))   # a copy made during the call
        print(kept[1].characters())
        return False
    app.SetNativeKeyEventCallback(on_key)
    key(chars='q')
    try:
        kept[0].characters()
    except RuntimeError as e:
        print(e)
    copy = kept[1]
    # The copy outlived its event: it reads as a reference to no event.
    print(repr(copy.characters()), repr(copy.charactersIgnoringModifiers()),
          copy.keyCode(), copy.modifierFlags(), copy.type())
    empty = G.MacNSEventRef()
    print(repr(empty.characters()), empty.keyCode(), empty.type())
    """)
    assert out.splitlines() == ["q", "wrapped C/C++ object of type MacNSEventRef has been deleted",
                                "'' '' 0 0 0", "'' 0 0"]


@pytest.mark.parametrize("meddle", [pytest.param("sip.delete(ev)", marks=pytest.mark.native),
                                    "sip.transferback(ev)",
                                    "sip.setdeleted(ev)", "sip.transferto(ev, None)"])
def test_callback_meddling_with_its_event_reference(gui, meddle):
    # The reference is the callback's to delete or take over; the event
    # still counts as the callback decided.
    out = gui.ok(KEYS, f"""
    kept = []
    def on_key(ev):
        kept.append(ev)
        {meddle}
        return True
    app.SetNativeKeyEventCallback(on_key)
    print(key(), key(11), sip.isdeleted(kept[0]), editor.keys)
    del kept[:]
    """)
    assert out.strip() == "True True True []"


def test_replacing_and_clearing_the_key_callback(gui):
    out = gui.ok(KEYS, """
    import weakref
    class Callback:
        def __call__(self, ev):
            seen.append('first')
            return True
    first = Callback()
    ref = weakref.ref(first)
    app.SetNativeKeyEventCallback(first)
    del first
    key()
    app.SetNativeKeyEventCallback(None)   # stops key events; releases the callback
    print(ref() is None, key())
    app.SetNativeKeyEventCallback(lambda ev: seen.append('second') or True)
    key()
    app.SetNativeKeyEventCallback(42)     # not callable: leaves it unset
    print(key(), seen, len(editor.keys))
    """)
    assert out.splitlines() == ["True False", "False ['first', 'second'] 2"]


def test_application_without_argv_has_no_native_filter(gui):
    out = gui.ok("""
    app = G.TGuiApplication()
    print(sip.ispyowned(app), app.arguments())
    app.SetNativeKeyEventCallback(lambda ev: print('called') or True)
    print(hook.send_key_event(10, 0, 0, 'a', 'a'))
    app.SetFileOpenCallback(print)
    hook.send_file_open('/tmp/x.py')
    """, app=False)
    assert out.splitlines() == ["True []", "False", "/tmp/x.py"]


@pytest.mark.native
def test_file_open_callback(gui):
    proc = gui.run("""
    opened = []
    plain = hook.send_file_open('/tmp/ignored.py')
    app.SetFileOpenCallback(lambda name: opened.append(name) or True)
    # The callback's true answer does not stand in for Qt's own handling.
    print(hook.send_file_open('/tmp/caf\\u00e9/\\u00fc.py') == plain)
    def boom(name):
        raise ValueError(name)
    app.SetFileOpenCallback(boom)
    hook.send_file_open('/tmp/b.py')
    app.SetFileOpenCallback(None)
    hook.send_file_open('/tmp/c.py')
    print(opened)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["True", "['/tmp/café/ü.py']"]
    assert "ValueError: /tmp/b.py" in proc.stderr


@pytest.mark.parametrize("call, error", [
    ("G.TGuiApplication.CreateInstance()", "CreateInstance(argv: object)"),
    ("app.SetFileOpenCallback()", "SetFileOpenCallback(self, callback: object)"),
    ("G.TGuiApplication.SetNativeKeyEventCallback(QObject(), print)",
     "SetNativeKeyEventCallback(self, callback: object)"),
    ("G.MacNSEventRef(3)", "MacNSEventRef(a0: MacNSEventRef)"),
])
def test_bad_arguments(gui, call, error):
    out = gui.ok(f"""
    try:
        {call}
    except TypeError as e:
        print(type(e).__name__, e)
    """)
    assert error in out
