"""The right-answers ratchet: over real code copied into projects, every
listed position still offers the name the code reads there, and the recall
over the whole sample is reported beside the failures."""
import pytest

import realcode


@pytest.mark.corpus
@pytest.mark.parametrize("project", sorted(realcode.PROJECTS))
def test_listed_positions_stay_answered(project, tmp_path):
    root = str(tmp_path / project)
    realcode.MakeProject(project, root)
    sample, hashes = realcode.Sample(root)
    listed, listed_hashes = realcode.ReadListed()
    listed = listed.get(project, [])
    assert listed, "no listed positions for %s: run tests/realcode/update.py" % project
    # A listed position stands for the file content it was taken from; a
    # file that an upgrade changed no longer says what is read there.
    current = [p for p in listed if listed_hashes[(project, p[1])] == hashes.get(p[1])]
    if len(current) < len(listed) / 2:
        pytest.skip("%d of %d listed positions of %s are in files that changed since they were "
                    "listed: run tests/realcode/update.py" % (len(listed) - len(current), len(listed),
                                                               project))
    got = realcode.Answers(root, sorted(set(sample) | set(current)))
    right = [p for p in sample if realcode.Offered(got, p)]
    lost = [p for p in current if not realcode.Offered(got, p)]
    unlisted = sorted(set(right) - set(listed))
    by_kind = []
    for kind in realcode.KINDS:
        rows = [p for p in sample if p[0] == kind]
        hits = sum(realcode.Offered(got, p) for p in rows)
        by_kind.append("%s %d/%d (%.1f%%)" % (kind, hits, len(rows), 100.0 * hits / max(len(rows), 1)))
    realcode.RECALL.append("%s: recall %s; %d listed, %d lost, %d listed in changed files, "
                           "%d right answers not listed yet" % (
                               project, ", ".join(by_kind), len(listed), len(lost),
                               len(listed) - len(current), len(unlisted)))
    assert not lost, "listed positions no longer answered:\n" + "\n".join(
        "  %s %s expected %s (%d names offered)" % (
            kind, realcode.Key(rel, ln, col), want, len(got.get(realcode.Key(rel, ln, col), ())))
        for kind, rel, ln, col, want in lost)
