"""Generates the C++ sources of a PyQt6 binding module from its binding
description, with the code generator of the sip tools.

usage: sipgen.py SIP_FILE OUTPUT_DIR BINDINGS_DIR

OUTPUT_DIR receives sip.h (for the shared PyQt6.sip runtime), the module's API
header and its single source file sip<Module>part0.cpp. The tags and disabled
features are those PyQt6 itself was built with, so that the description is
read against the Qt version installed.
"""
import os
import sys

from sipbuild.bindings_configuration import get_bindings_configuration
from sipbuild.code_generator import generateCode, py2c, set_globals
from sipbuild.exceptions import UserException
from sipbuild.generator import parse, resolve
from sipbuild.module import copy_sip_h
from sipbuild.version import SIP_VERSION, SIP_VERSION_STR

SIP_MODULE = "PyQt6.sip"
ABI_MAJOR, ABI_MINOR = 13, 4


def main(sip_file, out_dir, bindings_dir):
    tags, disabled = [], []
    for name in ("QtCore", "QtGui", "QtWidgets"):
        t, d = get_bindings_configuration(
            ABI_MAJOR, os.path.join(bindings_dir, name, name + "mod.sip"), [bindings_dir])
        tags.extend(x for x in t if x not in tags)
        disabled.extend(x for x in d if x not in disabled)
    os.makedirs(out_dir, exist_ok=True)
    set_globals(SIP_VERSION, SIP_VERSION_STR, ABI_MAJOR, ABI_MINOR, SIP_MODULE, UserException)
    copy_sip_h(str(ABI_MAJOR), out_dir, SIP_MODULE)
    spec, modules, _ = parse(sip_file, SIP_VERSION, "UTF-8", f"{ABI_MAJOR}.{ABI_MINOR}",
                             tags, disabled, False, [bindings_dir], SIP_MODULE)
    resolve(spec, modules)
    generateCode(py2c(spec, "UTF-8"), out_dir, ".cpp", True, False, False, 1,
                 tags, disabled, True, False)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except UserException as e:
        sys.exit(f"sipgen: {e.text}" + (f": {e.detail}" if e.detail else ""))
