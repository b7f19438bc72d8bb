"""The progress lines on standard error while the driver analyses: scans
done out of scans known, neither going back, the share done, the project
files that had their first scan, and a last line once the analysis is done;
standard output keeps only the results."""
import re

from test_database import drive, flags  # noqa: F401  (a fixture)
from test_driver import POSITIONS, make_project

# A clock a second later at each reading, so that every slice is followed
# by a progress line however fast the machine is.
EVERY_SLICE = """
import sys
import time
import types
import analysisdriver
from analysisdriver import analysis

seconds = [time.monotonic()]

def monotonic():
    seconds[0] += 1.0
    return seconds[0]

analysis.time = types.SimpleNamespace(monotonic=monotonic, perf_counter=time.perf_counter)
sys.exit(analysisdriver.main())
"""

kLine = re.compile(r"^analysing: (\d+)/(\d+) scans done \((\d+)%\), project files (\d+)/3, "
                   r"[\d.]+ s$")
kLast = re.compile(r"^analysing: done, (\d+) scans of 3 project files in [\d.]+ s$")


def test_progress_never_goes_back_and_ends_with_a_last_line(tmp_path, flags):  # noqa: F811
    root = make_project(str(tmp_path / "proj"))
    out, err = drive(flags, "--db", tmp_path / "a.db", root, *POSITIONS, code=EVERY_SLICE)
    progress = [line for line in err.splitlines() if line.startswith("analysing:")]
    assert len(progress) > 2 and kLast.match(progress[-1]), progress
    rows = [tuple(int(g) for g in kLine.match(line).groups()) for line in progress[:-1]]
    for earlier, later in zip(rows, rows[1:]):
        assert all(a <= b for a, b in zip(earlier, later)), (earlier, later)
    assert all(done <= known and percent < 100 for done, known, percent, _ in rows), rows
    assert rows[-1][3] == 3
    assert int(kLast.match(progress[-1]).group(1)) >= rows[-1][0]
    assert "analysing" not in out
    # Every progress line but the last follows a loop of the analysis, and
    # most of those ran one of the scheduler's slices.
    slices = int(re.search(r", (\d+) idle slices,", out).group(1))
    assert 2 * slices >= len(progress) - 1, (slices, len(progress))
