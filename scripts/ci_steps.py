#!/usr/bin/env python3
"""Reads one job of a GitHub workflow written as docs/ci-example.yml is, so
that a script can run the job's own commands instead of a retyped copy.

    ci_steps.py WORKFLOW JOB env            KEY=VALUE per line, the job's env
    ci_steps.py WORKFLOW JOB steps          one line per step: id, or "-"
    ci_steps.py WORKFLOW JOB run ID         the run: text of step ID
    ci_steps.py WORKFLOW JOB with USES KEY  a with: value of the step that uses USES

It knows the plain subset of YAML that file uses (block maps, one list of
steps, plain or quoted scalars, "|" and ">-" blocks) and stops with an
error on anything else, and on a ${{ }} expression in what it hands out:
a script must never run a text other than the one in the file.
"""
import sys


class Unsupported(Exception):
    pass


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def scalar(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return text[1:-1]
    if text.startswith(("'", '"', "&", "*", "!", "|", ">")):
        raise Unsupported(f"value not read here: {text}")
    # A flow list or map ([push, pull_request]) stays text: nothing here reads one.
    return text


def skip_blank(lines, i):
    """The index of the first line from i that is neither blank nor a comment."""
    while i < len(lines) and (not lines[i].strip() or lines[i].lstrip().startswith("#")):
        i += 1
    return i


def parse_block(lines, start, indent):
    """Parses a map at `indent` from lines[start:]; returns (dict, next)."""
    result = {}
    i = start
    while (i := skip_blank(lines, i)) < len(lines):
        line = lines[i]
        level = indent_of(line)
        if level < indent:
            break
        if level > indent:
            raise Unsupported(f"line {i + 1}: unexpected indentation")
        body = line.strip()
        if body.startswith("- "):
            break
        key, sep, rest = body.partition(":")
        if not sep:
            raise Unsupported(f"line {i + 1}: not a key")
        rest = rest.strip()
        i += 1
        if rest in ("|", ">-"):
            block = []
            while i < len(lines) and (not lines[i].strip() or indent_of(lines[i]) > level):
                block.append(lines[i])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            width = min(indent_of(l) for l in block if l.strip())
            texts = [l[width:] for l in block]
            result[key] = "\n".join(texts) + "\n" if rest == "|" else " ".join(t.strip() for t in texts)
        elif rest:
            result[key] = scalar(rest)
        else:
            # A nested map or a list below.
            j = skip_blank(lines, i)
            if j < len(lines) and lines[j].strip().startswith("- "):
                result[key], i = parse_list(lines, j, indent_of(lines[j]))
            elif j < len(lines) and indent_of(lines[j]) > level:
                result[key], i = parse_block(lines, j, indent_of(lines[j]))
            else:
                result[key] = None
    return result, i


def parse_list(lines, start, indent):
    items = []
    i = start
    while (i := skip_blank(lines, i)) < len(lines):
        line = lines[i]
        if indent_of(line) != indent or not line.strip().startswith("- "):
            break
        # The item is a map whose first key sits after "- ".
        copy = list(lines)
        copy[i] = " " * (indent + 2) + line.strip()[2:]
        item, i = parse_block(copy, i, indent + 2)
        items.append(item)
    return items, i


def job(path, name):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    document, _ = parse_block(lines, 0, 0)
    jobs = document.get("jobs") or {}
    if name not in jobs:
        raise Unsupported(f"no job {name} in {path}")
    return jobs[name]


def plain(text, what):
    if "${{" in text:
        raise Unsupported(f"{what} holds an expression: {text}")
    return text


def main(argv):
    if len(argv) < 4:
        raise Unsupported(__doc__)
    found = job(argv[1], argv[2])
    command = argv[3]
    steps = found.get("steps") or []
    if command == "env":
        for key, value in (found.get("env") or {}).items():
            print(f"{key}={plain(value, key)}")
    elif command == "steps":
        for step in steps:
            print(step.get("id", "-"))
    elif command == "run" and len(argv) == 5:
        runs = [s for s in steps if s.get("id") == argv[4]]
        if len(runs) != 1 or "run" not in runs[0]:
            raise Unsupported(f"no single step {argv[4]} with a run: text")
        if set(runs[0]) - {"name", "id", "run"}:
            raise Unsupported(f"step {argv[4]} has more than a run: text (env, shell, if ...)")
        sys.stdout.write(plain(runs[0]["run"], argv[4]))
    elif command == "with" and len(argv) == 6:
        uses = [s for s in steps if s.get("uses") == argv[4]]
        if len(uses) != 1:
            raise Unsupported(f"no single step uses {argv[4]}")
        print((uses[0].get("with") or {}).get(argv[5], ""))
    else:
        raise Unsupported(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Unsupported as error:
        sys.exit(f"ci_steps.py: {error}")
