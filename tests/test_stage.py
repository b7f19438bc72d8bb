import os

from tarvtest import STAGE_LIB


def test_stage_tree_exists():
    assert os.path.isdir(STAGE_LIB)


def test_interface_headers_name_bound_classes_alike():
    # A module that binds a partner's class reads it as <Class>_Type and its
    # method table as <Class>_vtab, whichever header declares them.
    import glob
    import re
    from tarvtest import ROOT
    decl = re.compile(r"^inline (?:PyTypeObject|const [\w:]+_Table) \*(\w+)", re.M)
    odd = []
    for path in glob.glob(os.path.join(ROOT, "src", "*", "*.h")):
        with open(path, encoding="utf-8") as f:
            for name in decl.findall(f.read()):
                if not re.fullmatch(r"_?C\w*_(Type|vtab)", name):
                    odd.append((os.path.relpath(path, ROOT), name))
    assert odd == []
