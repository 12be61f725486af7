#!/usr/bin/env python3
"""Checks one korvanectl --json output (standard input) against the schema of
its command: docs/json/COMMAND.schema.json, or failure.schema.json for a
command line that names no command. Exit status 0 when it follows the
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


def main():
    folder = pathlib.Path(sys.argv[1])
    text = sys.stdin.read()
    try:
        output = json.loads(text)
    except json.JSONDecodeError as error:
        print(f"not JSON ({error}):\n{text}", file=sys.stderr)
        return 1
    command = output.get("command") if isinstance(output, dict) else None
    name = f"{command}.schema.json" if command else "failure.schema.json"
    if not (folder / name).is_file():
        print(f"no schema {folder / name} for the output of command {command!r}", file=sys.stderr)
        return 1
    document = json.loads((folder / name).read_text(encoding="utf-8"))
    schema = resolved(relative(document, name), folder, {name: document})
    problems = list(jsonschema.Draft202012Validator(schema).iter_errors(output))
    for problem in problems:
        # A oneOf names every branch's complaint; the instance itself is printed once, below.
        for cause in [problem] + list(problem.context or []):
            where = "/".join(str(step) for step in cause.absolute_path) or "(the output)"
            message = cause.message if len(cause.message) < 200 else cause.message[:200] + "..."
            print(f"{name}: {where}: {message}", file=sys.stderr)
    if problems:
        print(text, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
