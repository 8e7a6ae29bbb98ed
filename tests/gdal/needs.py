"""Runs a test of the GDAL driver when what it needs is there.

    needs.py WHAT... -- COMMAND...

WHAT names a program on the PATH, a Python module (python:NAME), or a
package the build did not find (missing:NAME, always missing). When one
is missing the test fails under CI=true and is skipped (status 77, which
CTest shows as skipped) elsewhere.
"""
import importlib.util
import os
import shutil
import subprocess
import sys

SKIP = 77


def main(argv):
    cut = argv.index("--")
    needs, command = argv[:cut], argv[cut + 1:]
    missing = []
    for what in needs:
        if what.startswith("missing:"):
            missing.append(what[len("missing:"):])
        elif what.startswith("python:"):
            if importlib.util.find_spec(what[len("python:"):]) is None:
                missing.append("the Python module " + what[len("python:"):])
        elif shutil.which(what) is None:
            missing.append("the program " + what)
    if missing:
        said = ", ".join(missing) + " (scripts/setup-deps.sh installs it)"
        if os.environ.get("CI") == "true":
            print("missing: " + said, file=sys.stderr)
            return 1
        print("skipped: missing " + said)
        return SKIP
    return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
