"""`python3 -m analysisdriver`: the command line's run, its status the exit status."""
import sys

from . import main

sys.exit(main())
