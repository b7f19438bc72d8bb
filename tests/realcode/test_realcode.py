"""The right-answers ratchet: over real code copied into projects, every
listed position still offers the name the code reads there, with the words
the code shows, and no name the code shows the object has not, in each run
of its project (afresh, after an edit on the database a run left, under
-O); a listed position whose file changed is checked where its line stands
now. The recall over the whole sample is reported beside the failures, and
listed positions that could not be checked in its last line."""
import warnings

import pytest

import realcode

CASES = [(project, group) for project in sorted(realcode.PROJECTS)
         for group in realcode.PROJECTS[project].runs]


@pytest.mark.corpus
@pytest.mark.parametrize("project,group", CASES,
                         ids=["%s-%s" % (p, "-".join(g)) for p, g in CASES])
def test_listed_positions_stay_answered(project, group, tmp_path, record_property):
    root = str(tmp_path / project)
    realcode.MakeProject(project, root)
    listed, hashes = realcode.ReadListed()
    reached = {project} | {"%s@%s" % (project, run) for run in group
                           if run in realcode.PROJECTS[project].edits}
    mine = {(listing, e) for listing in reached for e in listed.get(listing, ())}
    assert mine, "no listed positions for %s: run %s" % (project, realcode.UPDATE_COMMAND)
    failures, lines, unchecked, seen = [], [], {}, set()
    for state, written in realcode.States(project, root, group):
        found, lost = state.Check(listed, hashes)
        sample = realcode.Sample(state.corpus, written)
        got = realcode.Answers(root, sample | set(found), state.run)
        wrong = [(p, realcode.Wrong(got, p, state.corpus.Truth(p))) for p in sorted(found)]
        wrong = [(p, why) for p, why in wrong if why is not None]
        lines.append(realcode.Recall(state, sample, got, found, wrong, lost)[0])
        failures += ["  %s %s %s expected %s: %s" % (state.run, kind, realcode.Key(rel, ln, col),
                                                     want, why)
                     for (kind, rel, ln, col, want), why in wrong]
        unchecked.update({(listing, entry): changed for listing, entry, changed in lost})
        seen.update(pair for pairs in found.values() for pair in pairs)
    # An entry no run reached (its listing's edit or its file no longer
    # there) went unchecked too.
    unchecked.update({pair: True for pair in mine - seen - set(unchecked)})
    record_property("right answers", lines)
    record_property("not checked", sorted("%s %s %s" % (listing, entry[1], "changed" if changed
                                                        else "unchanged")
                                          for (listing, entry), changed in unchecked.items()))
    assert not failures, "listed positions no longer answered right:\n" + "\n".join(failures)
    if unchecked:
        message = ("%d of %d listed positions of %s were not checked: their line is gone from %s; "
                   "re-derive them with %s" % (
                       len(unchecked), len(mine), project,
                       ", ".join(sorted({e[1] for _, e in unchecked})), realcode.UPDATE_COMMAND))
        assert len(unchecked) <= (1 - realcode.CHECKED_SHARE) * len(mine), message
        warnings.warn(message)
