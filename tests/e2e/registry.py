"""The one registry of the end-to-end cases. A case is a function of (desktop, artifacts) in a
cases*.py module of this folder, registered with @case(...), which names everything the run
needs to know of it: the desktop options its session takes (accessibility=True, wayland=True,
service_args=...), the lab script its pages run (rects.js when none is named) and, for a control
case, the failure text it must end with. run.py --list is what CMake registers."""

import dataclasses
import glob
import importlib
import os

from harness import Failure

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LAB_SCRIPT = "rects.js"


@dataclasses.dataclass(frozen=True)
class Case:
    fn: object
    expect_failure: str | None
    lab_script: str | None
    options: dict


CASES = {}


def case(expect_failure=None, lab_script=None, **options):
    """expect_failure: a control case passes only when it fails with this text in its message.
    lab_script: the script text the lab pages run (see lab()); options: Desktop settings."""
    def register(fn):
        if fn.__name__ in CASES:
            raise RuntimeError(f"two end-to-end cases are named {fn.__name__}")
        CASES[fn.__name__] = Case(fn, expect_failure, lab_script, dict(options))
        return fn
    return register


def check(condition, message):
    if not condition:
        raise Failure(message)


def lab(name):
    with open(os.path.join(HERE, "lab", name)) as f:
        return f.read()


def go_to(url, script="go_to.js"):
    """A lab script that first sends the page to url."""
    return f"var LAB_GO_TO = {url!r};\n" + lab(script)


def load():
    """Imports every cases*.py module, each of which registers its cases."""
    for path in sorted(glob.glob(os.path.join(HERE, "cases*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])
    return CASES


def lab_script_of(entry):
    return entry.lab_script if entry.lab_script is not None else lab(DEFAULT_LAB_SCRIPT)
