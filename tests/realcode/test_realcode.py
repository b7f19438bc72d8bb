"""The right-answers ratchet: over real code copied into projects, every
listed position still offers the name the code reads there and none that
the code shows is no name there, in each run of its project (afresh, on
the database a run left, under -O); the recall over the whole sample is
reported beside the failures."""
import pytest

import realcode

CASES = [(project, group) for project in sorted(realcode.PROJECTS)
         for group in realcode.PROJECTS[project].runs]


@pytest.mark.corpus
@pytest.mark.parametrize("project,group", CASES,
                         ids=["%s-%s" % (p, "-".join(g)) for p, g in CASES])
def test_listed_positions_stay_answered(project, group, tmp_path):
    root = str(tmp_path / project)
    realcode.MakeProject(project, root)
    sample, hashes, _ = realcode.Sample(project, root)
    listed, listed_hashes = realcode.ReadListed()
    assert listed.get(project), "no listed positions for %s: run %s" % (
        project, realcode.UPDATE_COMMAND)
    # A listed position stands for the file content it was taken from; a
    # file that an upgrade changed no longer says what is read there.
    current, changed = realcode.Current(project, listed, listed_hashes, hashes)
    total = len(listed[project])
    assert len(current) >= 0.9 * total, (
        "%d of %d listed positions of %s are in files that changed since they were listed (%s): "
        "re-derive them with %s" % (total - len(current), total, project, ", ".join(changed),
                                    realcode.UPDATE_COMMAND))
    failures = []
    for run, got in realcode.RunGroup(root, {**sample, **current}, group):
        right = {p for p in sample if realcode.Wrong(got, p, sample[p]) is None}
        by_kind = ["%s %d/%d" % (kind, sum(p[0] == kind for p in right),
                                 sum(p[0] == kind for p in sample)) for kind in realcode.KINDS]
        wrong = [(p, realcode.Wrong(got, p, current[p])) for p in sorted(current)]
        wrong = [(p, why) for p, why in wrong if why is not None]
        realcode.RECALL.append(
            "%s %s: right %s; %d listed, %d wrong, %d in changed files, %d right answers not "
            "listed yet" % (project, run, ", ".join(by_kind), total, len(wrong),
                            total - len(current), len(right - set(listed[project]))))
        failures += ["  %s %s %s expected %s: %s" % (run, kind, realcode.Key(rel, ln, col), want,
                                                     why)
                     for (kind, rel, ln, col, want), why in wrong]
    assert not failures, "listed positions no longer answered right:\n" + "\n".join(failures)
