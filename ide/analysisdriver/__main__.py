"""`python3 -m analysisdriver`: the command line's run, its status the exit status."""
from . import Exit, main

Exit(main())
