#!/usr/bin/python3
"""Lists the sampled positions that the staged build answers right, in every
run of their project, in tests/realcode/positions.txt, beside the listed
ones. A listed position stays listed: where its file changed (a package
upgrade, a fixture edited) it is found again by its line's fingerprint and
checked there; one answered wrong, or no longer found, is printed as a
`lost:` line and the run ends with status 1, and so is every position of a
listing no project's run has (a project or an edit's run renamed). One no
longer found leaves the list, and one answered wrong too, only with --drop,
in a commit whose message says why Python would not offer it; without it
nothing is written while a position would leave.

    /usr/bin/python3 tests/realcode/update.py [--drop]     (after a build)
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import tarvtest  # noqa: E402

tarvtest.use_staged_tree()
import realcode  # noqa: E402


def _Project(name, work, listed, hashes):
    """Every run of one project: ({(listing, position): entry} of what the
    runs checked, {(listing, position): why wrong}, {(listing, listed
    entry): why it is no longer found}, {(listing, listed entry): (listing,
    position) where it stands now}, {(listing, rel): content hash})."""
    entries, wrong, gone, moved, now = {}, {}, {}, {}, {}
    for n, group in enumerate(realcode.PROJECTS[name].runs):
        root = os.path.join(work, str(n), name)  # the directory's name is the project's
        realcode.MakeProject(name, root)
        for state, written in realcode.States(name, root, group):
            found, lost = state.Check(listed, hashes)
            sample = realcode.Sample(state.corpus, written)
            got = realcode.Answers(root, sample | set(found), state.run)
            for position in sample | set(found):
                key = (state.listings[position[1]], position)
                entries.setdefault(key, realcode.EntryOf(state.corpus, position))
                why = realcode.Wrong(got, position, state.corpus.Truth(position))
                if why is not None:
                    wrong.setdefault(key, "%s: %s" % (state.run, why))
            for position, old in found.items():
                for listing, entry in old:
                    moved[(listing, entry)] = (listing, position)
            for listing, entry, changed in lost:
                gone[(listing, entry)] = "its line is gone from the changed file" if changed \
                    else "no longer a position the code reads"
            for rel, listing in state.listings.items():
                now[(listing, rel)] = state.corpus.hashes[rel]
    for listing, old in listed.items():
        if listing.split("@")[0] == name:
            for entry in old:
                gone.setdefault((listing, entry), "no run of the project has its file")
    for key in moved:
        gone.pop(key, None)
    return entries, wrong, gone, moved, now


def main(argv):
    drop = "--drop" in argv
    path = realcode.POSITIONS
    listed, hashes = realcode.ReadListed(path) if os.path.exists(path) else ({}, {})
    new_listed, new_hashes, wrong_lines = {}, {}, []
    # A listing no run reaches is lost whole: kept only while nothing is
    # written, dropped only with --drop.
    unknown = realcode.UnknownListings(listed)
    gone_lines = [(listing, entry, why) for (listing, entry), why in sorted(unknown.items())]
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(realcode.PROJECTS):
            entries, wrong, gone, moved, now = _Project(name, work, listed, hashes)
            kept = set(moved.values())
            gone_lines += [(listing, entry, why) for (listing, entry), why in sorted(gone.items())
                           if (listing, entry) not in unknown]
            wrong_lines += [(key[0], entries[key], wrong[key]) for key in sorted(kept & set(wrong))]
            # A listed position answered wrong stays listed, a regression to
            # mend, unless --drop drops it.
            keep = {key for key in entries if key not in wrong} | (set() if drop else kept)
            for listing, position in keep:
                new_listed.setdefault(listing, set()).add(entries[(listing, position)])
                new_hashes[(listing, position[1])] = now[(listing, position[1])]
            print("%s: %d of %d positions checked answered right, %d listed (%d before)" % (
                name, len(set(entries) - set(wrong)), len(entries),
                sum(len(v) for k, v in new_listed.items() if k.split("@")[0] == name),
                sum(len(v) for k, v in listed.items() if k.split("@")[0] == name)))
    for listing, (kind, rel, ln, col, want, _), why in gone_lines + wrong_lines:
        print("lost: %s %s %s expected %s: %s" % (listing, kind, realcode.Key(rel, ln, col), want,
                                                   why))
    if gone_lines and not drop:
        print("nothing written: %d listed positions would leave the list; rerun with --drop to "
              "drop every lost one, in a commit saying why" % len(gone_lines))
        return 1
    realcode.WriteListed(new_listed, new_hashes, path)
    lost = len(gone_lines) + len(wrong_lines)
    if drop and lost:
        print("dropped %d lost positions" % lost)
    return 1 if lost and not drop else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
