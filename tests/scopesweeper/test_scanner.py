"""The scanner base: construction in its order, the state-change line and
signal, Scan and _SetScanState reached through the table on Python
subclasses, read-only fields and bad arguments."""
import io

import pytest

import duvadera.scopesweeper as ss
import scopesweeper_probe as probe
from duvadera import _quickops

pytestmark = pytest.mark.native

LINE = "Scan state changed to %s for %r scope: %r scan: %r\n"


def Logger():
    out = io.StringIO()
    log = _quickops.CLogger()
    log.SetOutputFile(out)
    return log, out


class Seen:
    def __init__(self, scanner):
        self.calls = []
        scanner.connect("scan-state-changed", self)

    def __call__(self, scanner, *extra):
        self.calls.append((scanner, scanner.fScanState) + extra)


def test_construction():
    log, out = Logger()
    scanner = ss._CScannerBase("loc", "a.b", "primary", log)
    assert scanner.fScanState is ss.kReadyToScan and scanner._fScanCalled is False
    assert (scanner.fLocation, scanner.fScopeName, scanner.fScanName) == (
        "loc", "a|0|.b|0|", "primary")
    assert scanner._fLog is log
    assert out.getvalue() == LINE % ("ready-to-scan", "loc", "a|0|.b|0|", "primary")


@pytest.mark.parametrize("given, stored", [("*", "*"), ("", ""), ("a.b", "a|0|.b|0|"),
                                           ("a|2|.b", "a|2|.b|0|")])
def test_scope_names(given, stored):
    assert ss._CScannerBase(None, given, None, None).fScopeName == stored


def test_own_silent_logger_per_scanner():
    a, b = (ss._CScannerBase(None, "*", None, None) for _ in range(2))
    assert type(a._fLog) is _quickops.CLogger and a._fLog is not b._fLog
    assert a._fLog.fOutputFile is None


def test_set_scan_state_logs_stores_then_announces():
    log, out = Logger()
    scanner = ss._CScannerBase("loc", "*", None, log)
    seen = Seen(scanner)
    scanner.connect("scan-state-changed", seen, "extra")
    out.truncate(0)
    out.seek(0)
    assert scanner._SetScanState(ss.kReadyToScan) is None          # unchanged: nothing
    assert out.getvalue() == "" and seen.calls == []
    scanner._SetScanState(ss.kFinishedScanning)
    assert out.getvalue() == LINE % ("finished", "loc", "*", None)
    assert seen.calls == [(scanner, ss.kFinishedScanning), (scanner, ss.kFinishedScanning, "extra")]
    assert scanner.fScanState is ss.kFinishedScanning


def test_failures_of_the_logger_and_the_handlers():
    class Broken:
        def write(self, text):
            raise OSError("disk full")

    log = _quickops.CLogger()
    scanner = ss._CScannerBase("loc", "*", None, log)
    log.SetOutputFile(Broken())
    with pytest.raises(OSError):
        scanner._SetScanState(ss.kWaitingForData)
    assert scanner.fScanState is ss.kReadyToScan                   # not stored
    log.SetOutputFile(None)

    def Fails(s):
        raise RuntimeError("handler")

    scanner.connect("scan-state-changed", Fails)
    scanner._SetScanState(ss.kWaitingForData)                      # logged by emit, not raised
    assert scanner.fScanState is ss.kWaitingForData


class Resumable(ss._CScannerBase):
    """Two steps of work; a deadline in the past stops it after one."""

    def __init__(self):
        super().__init__("loc", "*", "primary", None)
        self.steps = 0

    def Scan(self, end_time):
        self.steps += 1
        if self.steps < 2 and end_time < 0:
            return ss.kTimedOut
        self._SetScanState(ss.kFinishedScanning)
        return ss.kFinishedScanning


def test_scan_and_set_scan_state_through_the_table():
    scanner = Resumable()
    seen = Seen(scanner)
    assert probe.scan(scanner, -1) is ss.kTimedOut
    assert scanner.fScanState is ss.kReadyToScan and seen.calls == []
    assert probe.scan(scanner, 1e12) is ss.kFinishedScanning
    assert seen.calls == [(scanner, ss.kFinishedScanning)]

    states = []
    sub = type("Sub", (ss._CScannerBase,), {"_SetScanState": lambda self, s: states.append(s)})
    obj = sub(None, "*", None, None)
    assert probe.set_scan_state(obj, ss.kScanAbandoned) is None
    assert states == [ss.kScanAbandoned] and obj.fScanState is ss.kReadyToScan
    plain = ss._CScannerBase(None, "*", None, None)
    probe.set_scan_state(plain, ss.kScanAbandoned)
    assert plain.fScanState is ss.kScanAbandoned
    with pytest.raises(NotImplementedError) as info:
        probe.scan(plain, 0.0)
    assert str(info.value) == ""


def test_scan_python_form():
    class AsFloat:
        def __float__(self):
            return 3.0

    plain = ss._CScannerBase(None, "*", None, None)
    for end_time in (1, 2.5, AsFloat()):
        with pytest.raises(NotImplementedError):
            plain.Scan(end_time)
    with pytest.raises(TypeError):
        plain.Scan("soon")
    with pytest.raises(TypeError):
        plain.Scan()


@pytest.mark.parametrize("name", ["fScanState", "_fScanCalled", "_fLog", "fLocation",
                                  "fScopeName", "fScanName"])
def test_fields_are_read_only(name):
    scanner = ss._CScannerBase(None, "*", None, None)
    with pytest.raises(AttributeError):
        setattr(scanner, name, None)


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((None, "*", None), {}, TypeError, None),
    ((None, "*", None, None, 1), {}, TypeError, None),
    ((None, "*", None), {"logger": None}, TypeError, None),
    ((None, "*", None, 5), {}, TypeError, "Cannot convert int to duvadera._quickops.CLogger"),
    ((None, "*", 5, None), {}, TypeError, "Expected unicode, got int"),
    ((None, "*", b"s", None), {}, TypeError, "Expected unicode, got bytes"),
    ((None, 5, None, None), {}, ValueError, None),                  # from EnsureScopeNameIndicies
])
def test_bad_arguments(args, kwargs, error, text):
    scanner = ss._CScannerBase.__new__(ss._CScannerBase)
    with pytest.raises(error) as info:
        scanner.__init__(*args, **kwargs)
    if text:
        assert str(info.value) == text
    if args[3:4] == (5,):
        assert scanner.fScanState is ss.kReadyToScan               # steps 1 and 2 stay done


def test_keyword_arguments():
    scanner = ss._CScannerBase(log=None, scan_name="s", scope_name="x", loc=1)
    assert (scanner.fLocation, scanner.fScopeName, scanner.fScanName) == (1, "x|0|", "s")


def test_emit_is_looked_up_by_attribute():
    emitted = []

    class Emitting(ss._CScannerBase):
        def emit(self, *args):
            if args[0] != "destroy":
                emitted.append(args)

    scanner = Emitting(None, "*", None, None)
    scanner._SetScanState(ss.kWaitingForData)
    assert emitted == [("scan-state-changed", scanner)]

    class Failing(ss._CScannerBase):
        def emit(self, name, *args):
            if name == "scan-state-changed":
                raise LookupError("no emit")

    failing = Failing(None, "*", None, None)
    with pytest.raises(LookupError):
        failing._SetScanState(ss.kWaitingForData)
    assert failing.fScanState is ss.kWaitingForData    # stored before the emission failed
