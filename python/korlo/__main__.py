"""Runs the korlo command line: ``python -m korlo check|scan ...``."""

import sys

from korlo.cli import main

if __name__ == "__main__":
    sys.exit(main())
