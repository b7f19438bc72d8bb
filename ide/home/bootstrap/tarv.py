"""Start-up script of the installation home, run by tarvlaunch.

Command line: the script, "--use-tarvhome", the home, then the user's
arguments.  Puts the staged modules (the "lib" directory next to the home) on
the module path, loads the built analysis modules and prints the logical
statements of each Python file named on the command line.  With "--analyse"
first (the launcher's "--verbose" aside), the rest of the arguments go to the
analysis driver instead (the main job: analyse a project and answer
completions).
"""

import importlib
import importlib.machinery
import os
import sys

_kPackages = ("duvadera", "tarvbase", "tarvutils")


def _SplitArgs(argv):
    args = argv[1:]
    home = None
    if len(args) >= 2 and args[0] == "--use-tarvhome":
        home = args[1]
        args = args[2:]
    files = [a for a in args if not a.startswith("--")]
    return home, files


def _BuiltModules(lib_dir):
    """Dotted names of the extension modules staged below the analysis packages."""
    names = []
    for package in _kPackages:
        pkg_dir = os.path.join(lib_dir, package)
        if not os.path.isdir(pkg_dir):
            continue
        for filename in sorted(os.listdir(pkg_dir)):
            for suffix in importlib.machinery.EXTENSION_SUFFIXES:
                if filename.endswith(suffix):
                    names.append(package + "." + filename[:-len(suffix)])
                    break
    return names


def _LoadModules(names):
    failed = 0
    for name in names:
        try:
            importlib.import_module(name)
        except Exception as exc:
            failed += 1
            print("cannot load %s: %s: %s" % (name, type(exc).__name__, exc), file=sys.stderr)
        else:
            print("loaded %s" % name)
    return failed


def _LogicalsForText():
    try:
        module = importlib.import_module("duvadera.logicalstmt")
    except ImportError:
        return None
    return getattr(module, "LogicalsForText", None)


def _ShowFile(path, logicals_for_text):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as exc:
        print("cannot read %s: %s" % (path, exc.strerror), file=sys.stderr)
        return False
    text = data.decode("utf-8", "replace")
    print("== %s" % path)
    if logicals_for_text is None:
        print("duvadera.logicalstmt is not available; %d lines" % len(text.splitlines()))
        return True
    for stmt in logicals_for_text(text):
        print("%5d %-12s %s" % (stmt.fFirstLine, stmt.fType, " ".join(stmt.fToks)))
    return True


def main(argv):
    home, files = _SplitArgs(argv)
    if home is None:
        print("tarv.py: started without --use-tarvhome", file=sys.stderr)
        return 2
    lib_dir = os.path.join(os.path.dirname(home), "lib")
    if os.path.isdir(lib_dir) and lib_dir not in sys.path:
        sys.path.insert(0, lib_dir)
    user_args = argv[3:] if argv[1:2] == ["--use-tarvhome"] else argv[1:]
    # "--verbose", wherever it is, is the launcher's option (it has printed
    # its trace lines), passed on here too: it is none of the driver's.
    driver_args = [a for a in user_args if a != "--verbose"]
    if driver_args[:1] == ["--analyse"]:
        import analysisdriver
        analysisdriver.Exit(analysisdriver.main(driver_args[1:]))

    status = 0
    if _LoadModules(_BuiltModules(lib_dir)):
        status = 1
    logicals_for_text = _LogicalsForText()
    for path in files:
        if not _ShowFile(path, logicals_for_text):
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
