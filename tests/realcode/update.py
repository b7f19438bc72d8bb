#!/usr/bin/python3
"""Adds the sampled positions that the staged build answers right to
tests/realcode/positions.txt; never removes one. Positions listed but no
longer answered are printed: each is a regression to mend, or leaves the
list by hand in a commit whose message says why Python would not offer it.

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
    lost = []
    with tempfile.TemporaryDirectory() as work:
        for project in sorted(realcode.PROJECTS):
            root = os.path.join(work, project)
            realcode.MakeProject(project, root)
            sample, now = realcode.Sample(root)
            old = [p for p in listed.get(project, []) if hashes.get((project, p[1])) == now.get(p[1])]
            got = realcode.Answers(root, sorted(set(sample) | set(old)))
            right = [p for p in sample if realcode.Offered(got, p)]
            lost += [(project, p) for p in old if not realcode.Offered(got, p)]
            merged = sorted(set(listed.get(project, [])) | set(right))
            listed[project] = merged
            for p in merged:
                hashes.setdefault((project, p[1]), now.get(p[1]))
            print("%s: %d of %d sampled positions answered, %d listed" % (
                project, len(right), len(sample), len(merged)))
    realcode.WriteListed(listed, hashes)
    for project, (kind, rel, ln, col, want) in lost:
        print("lost: %s %s %s expected %s" % (project, kind, realcode.Key(rel, ln, col), want))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
