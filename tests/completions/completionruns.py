"""The two ways the table suites of small files complete: the engine's
attribute completion of `probe` in a scanned module, and one driver run
over a project at many positions."""
import os

import duvadera.completionsmaker as cm
from lookupenv import fsn
from tarvtest import assert_exit, driver_answers, run_python


def ProbeNames(env, mod):
    """The names attribute completion offers for `probe` of module `mod`."""
    ctx = env.core.NewContext()
    resolved = env.core.Resolve(fsn(mod, "", "probe"), ctx)
    maker = cm.CCompletionsMaker(env.core, visible_from=fsn(mod, "", ""), for_attrib=True)
    maker.Build(resolved, ctx)
    return set(maker.GetCompletionsDict())


def DriverNames(root, db, positions, flags=()):
    """{position: names offered} of one driver run over project `root` with
    database `db` (interpreter flags such as "-O")."""
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--db", str(db), str(root)] + list(positions), timeout=600)
    return driver_answers(assert_exit(proc))


def OfferedAtCursors(root, texts, marker, flags=(), files=None):
    """One driver run over a project of `files` ({relative path: text}) and
    a file per text of `texts` (row00.py, ...), each with `marker` at its
    cursor; the names offered at each cursor, in the order of `texts`."""
    files, positions = dict(files or {}), []
    for i, text in enumerate(texts):
        before = text[:text.index(marker)]
        files["row%02d.py" % i] = text.replace(marker, "", 1)
        positions.append("row%02d.py:%d:%d" % (i, before.count("\n") + 1,
                                               len(before) - before.rfind("\n") - 1))
    for rel, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    got = DriverNames(root, os.path.join(root, "analysis.db"), positions, flags)
    return [got[p] for p in positions]


def CheckNames(names, must, must_not):
    assert must <= names, sorted(must - names)
    assert not must_not & names, sorted(must_not & names)


def OfferedForRows(mode, tmp_path_factory, rows, files):
    """OfferedAtCursors over a fresh project for table rows (name, text with
    "@" at the cursor, ...) under interpreter mode `mode` ("" or "-O")."""
    root = str(tmp_path_factory.mktemp("project"))
    return OfferedAtCursors(root, [r[1] for r in rows], "@", [mode] if mode else [], files)
