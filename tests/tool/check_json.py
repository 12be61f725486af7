#!/usr/bin/env python3
"""Checks one korvanectl --json output (standard input) against the schema of
its command: docs/json/COMMAND.schema.json, or failure.schema.json for a
command line that names no command and for the failure of a command whose
results are text. A batch's output is one object a line, each a command's
output with its line number first. Exit status 0 when it follows the
schema; 1, with what is wrong, when it does not."""

import json
import pathlib
import sys

import jsonschema


def resolved(node, folder, documents):
    """The schema with every reference into a file of `folder` replaced by
    what it names, so that any jsonschema version checks it alike."""
    if isinstance(node, list):
        return [resolved(item, folder, documents) for item in node]
    if not isinstance(node, dict):
        return node
    rest = {key: resolved(value, folder, documents) for key, value in node.items()
            if key not in ("$ref", "$id", "$defs", "$schema")}
    if "$ref" not in node:
        return rest
    target, _, pointer = node["$ref"].partition("#")
    if target not in documents:
        documents[target] = json.loads((folder / target).read_text(encoding="utf-8"))
    value = documents[target]
    for step in filter(None, pointer.split("/")):
        value = value[step]
    # References inside the named part are relative to its own file.
    return {**resolved(relative(value, target), folder, documents), **rest}


def relative(node, target):
    """References of the form #/... inside `target` made to name `target`."""
    if isinstance(node, list):
        return [relative(item, target) for item in node]
    if not isinstance(node, dict):
        return node
    return {
        key: (target + value if key == "$ref" and value.startswith("#") else relative(value, target))
        for key, value in node.items()
    }


def problems_of(output, folder):
    """What is wrong with one output, as lines; none when it follows its schema.
    A batch's line (its "line" number first) is the command's output."""
    if isinstance(output, dict) and "line" in output:
        if not isinstance(output["line"], int) or isinstance(output["line"], bool) or output["line"] < 1:
            return ["a batch's \"line\" must be a line number (from 1)"]
        output = {key: value for key, value in output.items() if key != "line"}
    command = output.get("command") if isinstance(output, dict) else None
    name = f"{command}.schema.json" if command else "failure.schema.json"
    # A command whose results are text (help, completion) answers in JSON
    # only when it fails.
    if not (folder / name).is_file() and isinstance(output, dict) and output.get("ok") is False:
        name = "failure.schema.json"
    if not (folder / name).is_file():
        return [f"no schema {folder / name} for the output of command {command!r}"]
    document = json.loads((folder / name).read_text(encoding="utf-8"))
    schema = resolved(relative(document, name), folder, {name: document})
    lines = []
    for problem in jsonschema.Draft202012Validator(schema).iter_errors(output):
        # A oneOf names every branch's complaint; the instance itself is printed once, by the caller.
        for cause in [problem] + list(problem.context or []):
            where = "/".join(str(step) for step in cause.absolute_path) or "(the output)"
            message = cause.message if len(cause.message) < 200 else cause.message[:200] + "..."
            lines.append(f"{name}: {where}: {message}")
    return lines


def main():
    folder = pathlib.Path(sys.argv[1])
    text = sys.stdin.read()
    # One object, or one a line (a batch's JSON Lines).
    try:
        outputs = [json.loads(text)]
    except json.JSONDecodeError:
        try:
            outputs = [json.loads(line) for line in text.splitlines() if line.strip()]
        except json.JSONDecodeError as error:
            print(f"not JSON, nor one JSON object a line ({error}):\n{text}", file=sys.stderr)
            return 1
    problems = [problem for output in outputs for problem in problems_of(output, folder)]
    for line in problems:
        print(line, file=sys.stderr)
    if problems:
        print(text, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
