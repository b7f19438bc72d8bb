"""The ratchet's list keeps what no run can check: a listing whose project
or edit's run is gone (renamed in realcode.PROJECTS) is lost whole, printed
as `lost:` lines, and leaves the list only with --drop."""
import realcode
import update

LISTED = """\
file renamed a.py 0123456789abcdef
renamed attribute a.py:1:2 upper 0a0a0a0a0a
renamed name a.py:3:0 print 0b0b0b0b0b
file kept@gone b.py fedcba9876543210
kept@gone attribute b.py:2:4 join 0c0c0c0c0c
"""


def test_every_listing_has_a_run():
    listed, _ = realcode.ReadListed()
    assert realcode.UnknownListings(listed) == {}


def test_listings_no_run_reaches_are_lost_and_kept_until_dropped(tmp_path, monkeypatch, capsys):
    path = tmp_path / "positions.txt"
    path.write_text(LISTED)
    monkeypatch.setattr(realcode, "POSITIONS", str(path))
    # "kept" has no run at all: only the listings' names decide here.
    monkeypatch.setattr(realcode, "PROJECTS", {"kept": realcode.Project([], {}, [])})
    assert update.main([]) == 1
    out = capsys.readouterr().out
    lost = sorted(line for line in out.splitlines() if line.startswith("lost: "))
    assert lost == [
        "lost: kept@gone attribute b.py:2:4 expected join: no run gone of project kept edits "
        "its files",
        "lost: renamed attribute a.py:1:2 expected upper: no project renamed in "
        "realcode.PROJECTS",
        "lost: renamed name a.py:3:0 expected print: no project renamed in realcode.PROJECTS"]
    assert "nothing written" in out
    assert path.read_text() == LISTED
    assert update.main(["--drop"]) == 0
    assert "dropped 3 lost positions" in capsys.readouterr().out
    assert realcode.ReadListed(str(path)) == ({}, {})
