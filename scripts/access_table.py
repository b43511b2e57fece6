#!/usr/bin/env python3
"""The access table ("What the daemon touches", in docs/device.md) and its checks.

  access_table.py trace TABLE_PAGE TRACE_DIR
      Every access the daemon recorded (TRACE_DIR/*.trace, lines
      "KIND<TAB>OP<TAB>NAME") must be allowed by a row of the table, and every
      row must be reached by some access. A row marked "pending" may stay
      unreached; one that is reached must be marked "tested".
  access_table.py policy TABLE_PAGE POLICY
      For every rule a row names ("TYPE:CLASS { PERMS }"), sesearch must find
      allow rules for the daemon's domain granting each permission; and every
      permission the policy grants the domain must be one a row names (or
      one init_daemon_domain gives for the start by init).
  access_table.py contexts POLICY FILE...
      Every context in the given contexts files names a type of POLICY, and
      every file_contexts pattern is a valid regular expression.

Exits 0 when all holds, 1 naming each failure, 2 for a usage error.
"""

import glob
import os
import re
import subprocess
import sys

HEADING = "What the daemon touches"  # a heading of any level
COLUMNS = ["name", "kind", "operations", "when", "allowed by", "reached"]
DOMAIN = "lumenard"


class TableError(Exception):
    pass


class Row:
    def __init__(self, line_no, name, kind, ops, when, rules, reached, page="the table"):
        self.page = page  # the file the table is in, for messages
        self.line_no = line_no
        self.name = name
        self.kind = kind
        self.ops = ops
        self.when = when
        self.rules = rules  # [(type, class, [perms])]
        self.pending = reached.startswith("pending")
        self.reached = reached
        self.pattern = re.compile(glob_to_regex(name))

    def matches(self, kind, name):
        return kind == self.kind and self.pattern.fullmatch(name) is not None

    def __str__(self):
        return "%s line %d (%s %s)" % (self.page, self.line_no, self.kind, self.name)


def expand_braces(text):
    """Expands the first {a,b,...} group (nested groups too) into each choice."""
    start = text.find("{")
    if start < 0:
        return [text]
    depth = 0
    choices, begin = [], start + 1
    for i in range(start, len(text)):
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                choices.append(text[begin:i])
                head, tail = text[:start], text[i + 1:]
                out = []
                for choice in choices:
                    out.extend(expand_braces(head + choice + tail))
                return out
        elif c == "," and depth == 1:
            choices.append(text[begin:i])
            begin = i + 1
    raise TableError("unbalanced braces in %r" % text)


def glob_to_regex(pattern):
    alternatives = []
    for text in expand_braces(pattern):
        out = []
        for c in text:
            if c == "*":
                out.append("[^/]*")
            elif c == "?":
                out.append("[^/]")
            else:
                out.append(re.escape(c))
        alternatives.append("".join(out))
    return "(?:" + "|".join(alternatives) + ")"


RULE = re.compile(r"^([A-Za-z0-9_]+):([A-Za-z0-9_]+)\s+(?:\{([^}]*)\}|([A-Za-z0-9_]+))$")


def parse_rules(cell, line_no):
    rules = []
    for part in cell.replace("`", "").split(";"):
        part = part.strip()
        if not part:
            continue
        m = RULE.match(part)
        if m is None:
            raise TableError("line %d: rule %r is not TYPE:CLASS { PERMS }" % (line_no, part))
        perms = (m.group(3) or m.group(4)).split()
        if not perms:
            raise TableError("line %d: rule %r names no permission" % (line_no, part))
        rules.append((m.group(1), m.group(2), perms))
    if not rules:
        raise TableError("line %d: no rule allows the row" % line_no)
    return rules


def read_table(readme_path):
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next((n for n, l in enumerate(lines)
                  if l.startswith("#") and l.lstrip("#").strip() == HEADING), None)
    if start is None:
        raise TableError("%s has no %r section" % (readme_path, HEADING))
    i = start + 1
    while i < len(lines) and not lines[i].startswith("|"):
        if lines[i].startswith("#"):
            raise TableError("no table under %r" % HEADING)
        i += 1
    if i >= len(lines):
        raise TableError("no table under %r" % HEADING)
    header = [c.strip() for c in lines[i].strip().strip("|").split("|")]
    if header != COLUMNS:
        raise TableError("line %d: the table's columns are %s, expected %s" % (i + 1, header, COLUMNS))
    i += 2  # past the separator line
    rows = []
    while i < len(lines) and lines[i].startswith("|"):
        cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
        if len(cells) != len(COLUMNS):
            raise TableError("line %d: %d cells, expected %d" % (i + 1, len(cells), len(COLUMNS)))
        name = cells[0].strip("`")
        ops = [op.strip() for op in cells[2].split(",") if op.strip()]
        reached = cells[5]
        if reached != "tested" and not reached.startswith("pending"):
            raise TableError("line %d: reached is %r, expected tested or pending (...)" % (i + 1, reached))
        if not name or not ops:
            raise TableError("line %d: a row needs a name and operations" % (i + 1))
        rows.append(Row(i + 1, name, cells[1], ops, cells[3], parse_rules(cells[4], i + 1), reached,
                        page=os.path.basename(readme_path)))
        i += 1
    if not rows:
        raise TableError("the table under %r has no rows" % HEADING)
    return rows


def read_traces(trace_dir):
    """{(kind, op, name): first trace file holding it}"""
    accesses = {}
    files = sorted(glob.glob(os.path.join(trace_dir, "*.trace")))
    if not files:
        raise TableError("no access trace in %s: no end-to-end test ran" % trace_dir)
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f.read().split("\n"), 1):
                if not line:
                    continue
                parts = line.split("\t")
                if len(parts) != 3:
                    raise TableError("%s:%d: not KIND<TAB>OP<TAB>NAME: %r" % (path, n, line))
                accesses.setdefault(tuple(parts), os.path.basename(path))
    return accesses


def check_trace(readme_path, trace_dir, out):
    rows = read_table(readme_path)
    accesses = read_traces(trace_dir)
    failures = []
    met = set()
    ops_met = {}  # row line -> operations some access of it made
    for (kind, op, name), source in sorted(accesses.items()):
        matching = [r for r in rows if r.matches(kind, name)]
        allowing = [r for r in matching if op in r.ops]
        if not matching:
            failures.append("access not in the table: %s %s %s (in %s)" % (kind, op, name, source))
        elif not allowing:
            failures.append("operation not in the table: %s %s %s (in %s; %s allows %s)"
                            % (kind, op, name, source, matching[0], ", ".join(matching[0].ops)))
        for r in allowing:
            met.add(r.line_no)
            ops_met.setdefault(r.line_no, set()).add(op)
    pending = []
    for r in rows:
        if r.line_no in met and r.pending:
            failures.append("%s is marked %r but a test reaches it now: mark it tested" % (r, r.reached))
        elif r.line_no not in met and r.pending:
            pending.append(r)
        elif r.line_no not in met:
            failures.append("%s is reached by no test" % r)
    out.write("%d distinct accesses in %d trace files, %d rows\n"
              % (len(accesses), len(glob.glob(os.path.join(trace_dir, "*.trace"))), len(rows)))
    for r in pending:
        out.write("PENDING %s: %s, reached by no test yet\n" % (r, r.reached))
    for r in rows:
        unmade = [op for op in r.ops if r.line_no in met and op not in ops_met.get(r.line_no, set())]
        if unmade:
            out.write("NOTE %s: reached, but no test makes %s\n" % (r, ", ".join(unmade)))
    for f in failures:
        out.write("FAIL %s\n" % f)
    return not failures


SEARCH_LINE = re.compile(r"^allow\s+\S+\s+\S+:\S+\s+(?:\{([^}]*)\}|(\S+?))\s*;")


def granted(policy, target, tclass, perms, sesearch):
    result = subprocess.run([sesearch, "-A", "-s", DOMAIN, "-t", target, "-c", tclass,
                             "-p", ",".join(perms), policy],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise TableError("sesearch failed for %s:%s: %s" % (target, tclass, result.stderr.strip()))
    got = set()
    for line in result.stdout.split("\n"):
        m = SEARCH_LINE.match(line.strip())
        if m:
            got.update((m.group(1) or m.group(2)).split())
    return got


# What init_daemon_domain gives the domain for being started by init: no
# access of the daemon's own, so no row of the table names it.
STARTED_BY_INIT = {
    ("lumenard_exec", "file"): {"entrypoint", "execute", "getattr", "map", "open", "read"},
    ("init", "process"): {"sigchld"},
}


def domain_rules(policy, sesearch):
    """{(target, class): perms} of every allow rule whose source is the domain."""
    result = subprocess.run([sesearch, "-A", "-s", DOMAIN, policy],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise TableError("sesearch failed: %s" % result.stderr.strip())
    rules = {}
    line_re = re.compile(r"^allow\s+\S+\s+(\S+):(\S+)\s+(?:\{([^}]*)\}|(\S+?))\s*;")
    for line in result.stdout.split("\n"):
        m = line_re.match(line.strip())
        if m:
            rules.setdefault((m.group(1), m.group(2)), set()).update((m.group(3) or m.group(4)).split())
    return rules


def check_policy(readme_path, policy, out, sesearch="sesearch"):
    rows = read_table(readme_path)
    failures = []
    queries = 0
    named = {}
    for r in rows:
        for target, tclass, perms in r.rules:
            queries += 1
            named.setdefault((target, tclass), set()).update(perms)
            missing = [p for p in perms if p not in granted(policy, target, tclass, perms, sesearch)]
            if missing:
                failures.append("%s: no allow rule %s %s:%s { %s }"
                                % (r, DOMAIN, target, tclass, " ".join(missing)))
    # Least privilege: the policy grants nothing that no row needs.
    for (target, tclass), perms in sorted(domain_rules(policy, sesearch).items()):
        extra = perms - named.get((target, tclass), set()) - STARTED_BY_INIT.get((target, tclass), set())
        if extra:
            failures.append("the policy allows %s %s:%s { %s }, which no row of the table needs"
                            % (DOMAIN, target, tclass, " ".join(sorted(extra))))
    out.write("%d rows, %d rules asked of %s\n" % (len(rows), queries, policy))
    for f in failures:
        out.write("FAIL %s\n" % f)
    return not failures


CONTEXT = re.compile(r"^u:object_r:([A-Za-z0-9_]+):s0$")


def policy_types(policy):
    result = subprocess.run(["seinfo", policy, "-t"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        raise TableError("seinfo failed: %s" % result.stderr.strip())
    return {line.strip() for line in result.stdout.split("\n")[1:] if line.strip()}


def check_contexts(policy, paths, out):
    types = policy_types(policy)
    failures = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f.read().split("\n"), 1):
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                m = CONTEXT.match(words[-1])
                if m is None:
                    failures.append("%s:%d: %r is not u:object_r:TYPE:s0" % (path, n, words[-1]))
                elif m.group(1) not in types:
                    failures.append("%s:%d: type %s is not in the policy" % (path, n, m.group(1)))
                if os.path.basename(path) == "file_contexts":
                    try:
                        re.compile(words[0])
                    except re.error as e:
                        failures.append("%s:%d: %r: %s" % (path, n, words[0], e))
    for f in failures:
        out.write("FAIL %s\n" % f)
    if not failures:
        out.write("contexts of %s: every type is in the policy\n" % ", ".join(paths))
    return not failures


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "trace":
            ok = check_trace(argv[2], argv[3], sys.stdout)
        elif len(argv) == 4 and argv[1] == "policy":
            ok = check_policy(argv[2], argv[3], sys.stdout)
        elif len(argv) >= 4 and argv[1] == "contexts":
            ok = check_contexts(argv[2], argv[3:], sys.stdout)
        else:
            sys.stderr.write(__doc__)
            return 2
    except (TableError, OSError) as e:
        print("FAIL %s" % e)
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
