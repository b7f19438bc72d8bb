"""CLogger: levels, formatting, failures, slots and pickling."""
import gc
import pickle

import pytest


class Sink:
    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        return 123  # ignored


@pytest.fixture
def sink():
    return Sink()


def test_off_until_output_file(q, sink):
    log = q.CLogger()
    assert (log.fOutputFile, log.fName, log.fUseFormat, log.fMaxLevel) == (None, "", False, 1)
    log.Log1("x")
    log("x")
    log.SetOutputFile(sink)
    log.Log1("x")
    log.Log2("x")
    assert sink.writes == ["x\n"]
    log.SetOutputFile(None)
    log.Log1("y")
    assert sink.writes == ["x\n"]


@pytest.mark.parametrize("name, use_format, text, args, expected", [
    ("IdleAnalysis", False, "n=%d", (3,), "IdleAnalysis: n=3\n"),
    ("", True, "n={}", (3,), "n=3\n"),
    ("", False, "done\n", (), "done\n"),
    ("", False, "%d", ("a",), "Exception occurred while logging: text = '%d'\n"),
    ("N", False, "%d", ("a",), "N: Exception occurred while logging: text = '%d'\n"),
    ("", False, "100%", (), "100%\n"),
    ("", True, "{x}", (), "{x}\n"),
    ("", True, "{x}", (1,), "Exception occurred while logging: text = '{x}'\n"),
])
def test_message_formatting(q, sink, name, use_format, text, args, expected):
    log = q.CLogger(name, use_format)
    log.SetOutputFile(sink)
    log.Log1(text, args)
    assert sink.writes == [expected]


def test_levels(q, sink):
    log = q.CLogger(max_level=3)
    log.SetOutputFile(sink)
    log.Log3("three")
    log.SetMaxLevel(0)
    log.Log1("a")
    log.Log2("b")
    log.Log3("c")
    log._LogAnyLevel(0, "zero", ())
    log("direct %s", "call")   # the level test belongs to _LogAnyLevel
    assert sink.writes == ["three\n", "zero\n", "direct call\n"]


def test_failures(q, sink):
    log = q.CLogger(None)
    log.SetOutputFile(sink)
    for call in (lambda: log.Log1("x"), lambda: log("x"), lambda: log.Log1("%d", ("a",))):
        with pytest.raises(TypeError, match=r"^object of type 'NoneType' has no len\(\)$"):
            call()
    assert sink.writes == []
    log = q.CLogger()
    log.SetOutputFile(sink)
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        log._LogAnyLevel(1, "x", None)
    log.Log1(None, (1,))
    assert sink.writes == ["Exception occurred while logging: text = None\n"]

    class Broken:
        def write(self, text):
            raise OSError("disk full")

    log.SetOutputFile(Broken())
    with pytest.raises(OSError):
        log.Log1("x")


@pytest.mark.parametrize("call, message", [
    (lambda log: log.Log1(b"x"), "Argument 's' has incorrect type (expected str, got bytes)"),
    (lambda log: log.Log2("x", [1]),
     "Argument 'args' has incorrect type (expected tuple, got list)"),
    (lambda log: log._LogAnyLevel(1, "x"), None),
    (lambda log: log.Log1(), None),
])
def test_argument_errors(q, sink, call, message):
    log = q.CLogger()
    log.SetOutputFile(sink)
    with pytest.raises(TypeError) as info:
        call(log)
    if message:
        assert str(info.value) == message


def test_constructor(q):
    log = q.CLogger(name="n", use_format=[1], max_level=5)
    assert (log.fName, log.fUseFormat, log.fMaxLevel) == ("n", True, 5)
    log.SetOutputFile(Sink())
    log.__init__("m")   # running the constructor again switches logging off
    assert log.fOutputFile is None and log.fName == "m"
    with pytest.raises(TypeError, match="^Expected unicode, got bytes$"):
        q.CLogger(b"x")
    with pytest.raises(TypeError):
        q.CLogger("x", False, "high")
    # A failing argument leaves the fields set before it.
    log.SetOutputFile(Sink())
    log.SetMaxLevel(7)
    with pytest.raises(TypeError):
        log.__init__("k", True, "high")
    assert (log.fOutputFile, log.fName, log.fUseFormat, log.fMaxLevel) == (None, "k", True, 7)
    with pytest.raises(TypeError):
        log.SetMaxLevel(None)
    assert log.fMaxLevel == 7
    with pytest.raises(TypeError):
        type("Sub", (q.CLogger,), {})


def test_slots_from_another_module(q, probe, sink):
    log = q.CLogger("P")
    probe.LogBySlot(log, "quiet", None)
    log.SetOutputFile(sink)
    probe.LogBySlot(log, "v=%s", (7,))
    probe.LogBySlot(log, "plain", None)
    assert sink.writes == ["P: v=7\n", "P: plain\n"]


def test_pickle_round_trip(q):
    log = q.CLogger("name", True, 4)
    log.SetOutputFile(None)
    copy = pickle.loads(pickle.dumps(log))
    assert (copy.fName, copy.fUseFormat, copy.fMaxLevel, copy.fOutputFile) == \
        ("name", True, 4, None)
    func, (cls, checksum, state) = log.__reduce__()
    with pytest.raises(pickle.PickleError, match="Incompatible checksums"):
        func(cls, checksum ^ 1, state)
    # A pickle naming another class must not get a logger's state written
    # into an object of that class.
    for other in (object, int, q.CStringTokenizer, q.CNonNestedSearch):
        with pytest.raises(TypeError, match="is not a subtype of"):
            func(other, checksum, state)


def test_collects_cycles_through_output_file(q):
    class Holder:
        def write(self, text):
            pass

    holder = Holder()
    holder.log = q.CLogger()
    holder.log.SetOutputFile(holder)
    del holder
    assert gc.collect() >= 2
