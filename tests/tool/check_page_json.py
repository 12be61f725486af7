#!/usr/bin/env python3
"""The JSON the pages show of korvanectl follows the schemas: every fenced
json block of README.md and docs/*.md that is a korvanectl output (it has
"ok" and "command"), and every output a walk-through prints after a command
line with --json.
    check_page_json.py SOURCE_DIR"""

import json
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_json import problems_of  # noqa: E402


def blocks(text):
    """(kind, lines) of each fenced block."""
    for match in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M):
        yield match.group(1), match.group(2).splitlines()


def outputs(kind, lines):
    """The korvanectl outputs a block shows."""
    if kind == "json":
        try:
            document = json.loads("\n".join(lines))
        except json.JSONDecodeError:
            return
        if isinstance(document, dict) and "ok" in document and "command" in document:
            yield document
        return
    for at, line in enumerate(lines):
        if not (line.startswith("$ ") and "--json" in line.split()):
            continue
        printed = []
        for after in lines[at + 1:]:
            if after.startswith("$ "):
                break
            printed.append(after)
        # One object a line (a batch's), the elided ones left out; or one object.
        lines_of_objects = [text for text in printed if text.startswith("{") and text.endswith("}")]
        if lines_of_objects and all(text.startswith("{") for text in printed if text.strip() not in ("", "...")):
            for text in lines_of_objects:
                yield json.loads(text)
            continue
        start = next((i for i, text in enumerate(printed) if text.startswith("{")), None)
        if start is not None:
            yield json.loads("\n".join(printed[start:]))


def main():
    root = pathlib.Path(sys.argv[1])
    folder = root / "docs" / "json"
    checked = 0
    failed = False
    # serve.md shows the workbench's HTTP replies, a shape of their own.
    pages = [root / "README.md"] + sorted(p for p in (root / "docs").glob("*.md") if p.name != "serve.md")
    for page in pages:
        for kind, lines in blocks(page.read_text(encoding="utf-8")):
            for output in outputs(kind, lines):
                checked += 1
                for problem in problems_of(output, folder):
                    failed = True
                    print(f"{page.relative_to(root)}: {problem}", file=sys.stderr)
    if checked == 0:
        print("no page shows korvanectl's JSON", file=sys.stderr)
        return 1
    if failed:
        return 1
    print(f"{checked} JSON output(s) of the pages, each following its schema")
    return 0


if __name__ == "__main__":
    sys.exit(main())
