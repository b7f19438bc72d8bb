"""The main job's driver run over a project in a fresh interpreter, and the
names it offered at each position."""
import os
import re

from tarvtest import assert_exit, run_python


def offered_at(root, positions, flags=()):
    """One driver run (interpreter `flags`, e.g. ["-O"]) over the project
    `root` with its database beside the files: the set of names offered at
    each of `positions`, in their order."""
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--db", os.path.join(root, "analysis.db"), root] + list(positions),
                      timeout=600)
    got, current = {}, None
    for line in assert_exit(proc).splitlines():
        m = re.match(r"^complete (\S+) ", line)
        if m:
            current = got[m.group(1)] = set()
        elif line.startswith("  "):
            current.add(line.split()[0])
    return [got[p] for p in positions]
