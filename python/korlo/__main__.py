"""Runs the korlo command line: ``python -m korlo check|scan ...``."""

import sys

from korlo.cli import main

sys.exit(main())
