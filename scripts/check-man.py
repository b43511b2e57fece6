#!/usr/bin/env python3
"""Checks a man page against its program.

  check-man.py PAGE -- PROGRAM [WORDS...]

The page must pass mandoc's lint without a warning (mandoc -T lint -W warning),
and every option the program's --help lists (a word starting with - or --)
must appear in the page as rendered. PROGRAM and WORDS are how the program is
run (an emulator's words first in a cross build).

Exits 0 when all holds, 1 naming each failure, 2 for a usage error.
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def options(text):
    return sorted(set(OPTION.findall(text)))


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    page, program = argv[1], argv[3:]
    failures = []

    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                          capture_output=True, text=True)
    if lint.returncode != 0 or lint.stdout.strip() or lint.stderr.strip():
        failures.append("mandoc -T lint -W warning %s (exit %d):\n%s%s"
                        % (page, lint.returncode, lint.stdout, lint.stderr))

    rendered = subprocess.run(["mandoc", "-T", "ascii", page], capture_output=True, text=True)
    if rendered.returncode != 0:
        failures.append("mandoc cannot render %s: %s" % (page, rendered.stderr))
    # Bold and underline come as overstrikes: keep the printed character.
    text = re.sub(r".\x08", "", rendered.stdout)
    in_page = set(options(text))

    helped = subprocess.run(program + ["--help"], capture_output=True, text=True)
    if helped.returncode != 0:
        failures.append("%s --help exits %d" % (" ".join(program), helped.returncode))
    listed = options(helped.stdout)
    if not listed:
        failures.append("%s --help lists no option" % " ".join(program))
    for option in listed:
        if option not in in_page:
            failures.append("%s --help lists %s, which %s does not" % (program[-1], option, page))

    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("%s: lint clean; lists every option of --help: %s" % (page, " ".join(listed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
