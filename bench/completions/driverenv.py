"""The environment of a driver process a bench starts.

The driver analyses a project as the Python it runs under finds imports:
the `python3` on PATH, or a virtual environment's. A build from before it
asked took the driver's own interpreter instead, so with another `python3`
first on PATH (a version manager's shim) the two builds of a paired row
analysed different site directories. Every build is given the driver's
own interpreter as the project's Python, so that a row compares one work.
"""
import os
import sys


def DriverEnv(lib):
    """os.environ with the staged tree `lib` on the path and the driver's
    interpreter first on PATH, no virtual environment active."""
    env = dict(os.environ, PYTHONPATH=lib)
    env.pop("VIRTUAL_ENV", None)
    own = os.path.dirname(os.path.realpath(sys.executable))
    env["PATH"] = os.pathsep.join([own] + [d for d in env.get("PATH", "").split(os.pathsep)
                                           if d and d != own])
    return env
