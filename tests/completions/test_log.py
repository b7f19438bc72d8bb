"""--log FILE: the engine's diagnostics (exceptions it reports, Python
logging, unraisable errors) go to the file, not to standard error, where
the driver's own warnings stay."""
import pytest

from test_database import DRIVER, drive, flags  # noqa: F401
from test_driver import POSITIONS, completions, make_project

# Engine work in an idle callback of the analysis, as a scan would do it.
NOISY = """
import logging
from guiutils import tgtk
from tarvutils import reflect


class Dropped:
    def __del__(self):
        raise ValueError("unraisable note")


def Noise():
    logging.getLogger("tarv.engine").warning("logging note")
    try:
        raise KeyError("reported note")
    except KeyError:
        reflect.ReportCurrentException(suppress_gui=True)
    Dropped()
    return False


tgtk.idle_add(Noise)
""" + DRIVER


@pytest.mark.parametrize("logged", [True, False])
def test_engine_diagnostics_go_to_the_log(tmp_path, flags, logged):
    root = make_project(str(tmp_path / "proj"))
    with open(str(tmp_path / "proj" / "broken.py"), "w") as f:
        f.write("def f(:\n")
    log = tmp_path / "engine.log"
    args = ("--db", tmp_path / "a.db", "--no-imports") + (("--log", log) if logged else ())
    out, err = drive(flags, *(args + (root,) + tuple(POSITIONS)), code=NOISY)
    notes = ("logging note", "reported note", "unraisable note")
    where, elsewhere = (log.read_text(), err) if logged else (err, "")
    assert all(note in where for note in notes) and not any(note in elsewhere for note in notes)
    assert not any(note in out for note in notes)
    assert "broken.py:1: syntax error" in err  # the driver's own warning
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])
