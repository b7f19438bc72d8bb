"""Puts the staged tree (and the test-only extensions) on sys.path."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
STAGE_LIB = os.path.join(BUILD, "stage", "lib")
TESTMODS = os.path.join(BUILD, "testmods")

for p in (TESTMODS, STAGE_LIB):
    if p not in sys.path:
        sys.path.insert(0, p)
os.environ["PYTHONPATH"] = os.pathsep.join(
    [STAGE_LIB, TESTMODS] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
