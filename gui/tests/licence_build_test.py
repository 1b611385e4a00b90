"""The build runs the licence generation and its check again after a package upgrade: both
depend on the package database's status file, and the generation on every copyright file it
read (its depfile). Read from the Ninja build files of a build that has run.

Usage: licence_build_test.py <build folder> <status file>
"""

import sys
from pathlib import Path


def edges(build_ninja: str) -> dict[str, tuple[list[str], dict[str, str]]]:
    """Each build statement of a Ninja file by its first output: its inputs (explicit and
    implicit, without the order-only ones) and its variables."""
    found = {}
    lines = build_ninja.replace("$\n", "").split("\n")
    for number, line in enumerate(lines):
        if not line.startswith("build "):
            continue
        outputs, _, inputs = line[len("build "):].partition(": ")
        inputs = inputs.split(" || ")[0].split()[1:]  # the rule first
        variables = {}
        for following in lines[number + 1:]:
            if not following.startswith("  "):
                break
            name, _, value = following.strip().partition(" = ")
            variables[name] = value
        found[outputs.split()[0]] = ([name for name in inputs if name != "|"], variables)
    return found


def main() -> int:
    build, status = Path(sys.argv[1]), sys.argv[2]
    graph = edges((build / "build.ninja").read_text(encoding="utf-8"))
    failures = []
    for stamp in ("gui/licences/generated.stamp", "gui/licences/checked.stamp"):
        inputs, _ = graph[stamp]
        if status not in inputs:
            failures.append(f"{stamp} does not depend on {status}")
    _, variables = graph["gui/licences/generated.stamp"]
    depfile = Path(variables.get("depfile", ""))
    read = depfile.read_text(encoding="utf-8").replace("\\\n", " ").split() if depfile.is_file() else []
    own = {"noctavel_core", "zxcvbn"}
    for row in (build / "gui/licences/components.tsv").read_text(encoding="utf-8").splitlines():
        package = row.split("\t")[0]
        if package not in own and f"/usr/share/doc/{package}/copyright" not in read:
            failures.append(f"gui/licences/generated.stamp does not depend on /usr/share/doc/{package}/copyright")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
