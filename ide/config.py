"""The IDE's configuration module: where the installation keeps its files."""
import os

# The staged tree keeps the installation home beside the module root:
# <stage>/lib/config.py and <stage>/home.
_kHome = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "home")


def GetTarvFilename(relpath):
  """The absolute path of `relpath` below the installation home.

  The file need not exist."""
  return os.path.normpath(os.path.join(_kHome, relpath))

# Whether remote hosts are supported: not in this installation.
kAvailRemoteSupport = False
