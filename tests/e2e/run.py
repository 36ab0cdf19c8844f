#!/usr/bin/env python3
"""Runs one end-to-end case: run.py CASE --vantro PATH --service PATH --certs DIR
[--artifacts DIR]. Exit 0 passed, 1 failed, 77 skipped (the machine cannot host the case).
run.py --list prints the names of every case, one a line."""

import argparse
import sys
import traceback

import registry
from harness import Desktop, Failure, Skip
from gnome import GnomeDesktop
from wayland import WaylandDesktop

SKIP = 77


def main():
    cases = registry.load()
    if sys.argv[1:] == ["--list"]:
        print("\n".join(sorted(cases)))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--vantro", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--artifacts", default="")
    # The update cases: the application module built as the next version, the demo update key.
    parser.add_argument("--next-module", default="")
    parser.add_argument("--update-key", default="")
    args = parser.parse_args()

    entry = cases[args.case]
    fn, expect_failure = entry.fn, entry.expect_failure
    config = {"vantro": args.vantro, "service": args.service, "certs": args.certs,
              "artifacts": args.artifacts,
              "next_module": args.next_module, "update_key": args.update_key}
    options = dict(entry.options)
    session = WaylandDesktop if options.pop("wayland", False) else Desktop
    if options.pop("gnome", False):
        session = GnomeDesktop
    try:
        with session(config, lab_script=registry.lab_script_of(entry), name=args.case,
                     **options) as d:
            try:
                fn(d, args.artifacts)
            except BaseException as failure:
                if isinstance(failure, Failure) and expect_failure and expect_failure in str(failure):
                    print(f"passed: {args.case} failed as it must: {failure}")
                    return 0
                print("--- vantro output ---\n" + d.output(), file=sys.stderr)
                print("--- service log ---\n" + "\n".join(map(str, d.requests()[-40:])), file=sys.stderr)
                raise
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIP
    except Failure as failure:
        # What the desktop finds when the case ends (a sanitizer report) fails it too.
        if expect_failure and expect_failure in str(failure):
            print(f"passed: {args.case} failed as it must: {failure}")
            return 0
        traceback.print_exc()
        print(f"FAILED: {args.case}")
        return 1
    except Exception:
        traceback.print_exc()
        print(f"FAILED: {args.case}")
        return 1
    if expect_failure:
        print(f"FAILED: {args.case} passed, but it is a control that must fail")
        return 1
    print(f"passed: {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
