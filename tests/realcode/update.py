#!/usr/bin/python3
"""Adds the sampled positions that the staged build answers right, in every
run of their project, to tests/realcode/positions.txt. A listed position in
a file that is unchanged is never removed: one no longer answered right is
printed, a regression to mend, or it leaves the list by hand in a commit
whose message says why Python would not offer it. The positions of a file
that changed (a package upgrade) are re-derived from its new content, and
its new hash stored.

    /usr/bin/python3 tests/realcode/update.py     (after a build)
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import tarvtest  # noqa: E402

tarvtest.use_staged_tree()
import realcode  # noqa: E402


def main():
    listed, hashes = realcode.ReadListed() if os.path.exists(realcode.POSITIONS) else ({}, {})
    lost, new_listed, new_hashes = [], {}, {}
    with tempfile.TemporaryDirectory() as work:
        for project in sorted(realcode.PROJECTS):
            root = os.path.join(work, project)
            realcode.MakeProject(project, root)
            sample, now, candidates = realcode.Sample(project, root)
            current, changed = realcode.Current(project, listed, hashes, now)
            for rel in changed:
                print("%s: %s changed; its positions are re-derived" % (project, rel))
            # What must not be offered is read from the code again.
            current = {p: candidates.get(p, forbidden) for p, forbidden in current.items()}
            positions = {**sample, **current}
            wrong = {}
            for group in realcode.PROJECTS[project].runs:
                for run, got in realcode.RunGroup(root, positions, group):
                    for p, forbidden in positions.items():
                        why = realcode.Wrong(got, p, forbidden)
                        if why is not None:
                            wrong.setdefault(p, "%s: %s" % (run, why))
            right = {p: f for p, f in sample.items() if p not in wrong}
            lost += [(project, p, wrong[p]) for p in sorted(current) if p in wrong]
            merged = {**right, **current}
            new_listed[project] = merged
            for rel in {p[1] for p in merged}:
                new_hashes[(project, rel)] = now[rel]
            print("%s: %d of %d sampled positions answered right, %d listed" % (
                project, len(right), len(sample), len(merged)))
    realcode.WriteListed(new_listed, new_hashes)
    for project, (kind, rel, ln, col, want), why in lost:
        print("lost: %s %s %s expected %s: %s" % (project, kind, realcode.Key(rel, ln, col), want,
                                                  why))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
