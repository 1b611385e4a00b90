"""The component table of a build against the copyright files it was made from: every licence
text of those files is named in its package's row, with the versions the text grants.

Usage: licence_texts_test.py <build folder>
"""

import re
import subprocess
import sys
from pathlib import Path

TOOL = Path(__file__).resolve().parents[2] / "tools" / "licences"
sys.path.insert(0, str(TOOL))

import debian  # noqa: E402
import expression  # noqa: E402

TABLE = expression.Table.load(TOOL / "spdx.tsv")
OWN = {"noctavel_core", "zxcvbn"}

# A text grants later versions when it says so ("or (at your option) any later version",
# "Version 2.1 or later"); it grants one version when it numbers one outside the sentences that
# say where the full text is.
LATER = re.compile(r"any\s+later\s+version|or\s+later\b", re.IGNORECASE)
NUMBERED = re.compile(r"\bversion\s+\d|\bv\d", re.IGNORECASE)
WHERE = re.compile(r"common-licenses|can be found|full text|complete text", re.IGNORECASE)


def granted_versions(text: str) -> str | None:
    """'-or-later', '-only', or None for a text that numbers no version it grants."""
    sentences = [s for s in re.split(r"(?<=[.;:])\s+", " ".join(text.split())) if not WHERE.search(s)]
    if any(LATER.search(s) for s in sentences):
        return "-or-later"
    return "-only" if any(NUMBERED.search(s) for s in sentences) else None


def identifiers(row_licence: str) -> set[str]:
    return set(re.findall(r"[A-Za-z0-9][A-Za-z0-9.+-]*", row_licence)) - {"AND", "OR", "WITH"}


def versions_of_machine_readable(text: str, row: set[str]) -> list[str]:
    """A failure for each GNU licence text whose versions its row does not name."""
    fields = [p for p in debian.paragraphs(text) if p.get("license", "").split("\n")[0].strip()]
    upstream = [p for p in fields if "files" in p and not all(f.startswith("debian") for f in p["files"].split())]
    named = {expression.debian_key(leaf.debian) for p in upstream
             for leaf in expression.leaves(expression.parse(p["license"].split("\n")[0], TABLE))}
    failures = []
    for paragraph in fields:
        first, _, rest = paragraph["license"].partition("\n")
        for leaf in expression.leaves(expression.parse(first, TABLE)):
            granted = granted_versions(debian.field_text(rest))
            if not granted or not re.search(r"-(only|or-later)$", leaf.licence) or leaf.debian not in named:
                continue
            wanted = re.sub(r"-(only|or-later)$", granted, leaf.licence)
            if wanted not in row:
                failures.append(f"'{first.strip()}' grants {wanted} by its text, and the row names "
                                f"{' '.join(sorted(i for i in row if i.startswith(wanted.split('-')[0] + '-')))}")
    return failures


def read_by_text(source: str, row: set[str]) -> list[str]:
    """A failure for each licence text read in readings.tsv whose identifier its row lacks."""
    return [f"its {name} text {digest[:12]}... is {identifier}, which the row does not name"
            for read_source, name, digest, identifier in READINGS if read_source == source and identifier not in row]


READINGS = [line.split("\t") for line in (TOOL / "readings.tsv").read_text(encoding="utf-8").splitlines()
            if line.strip() and not line.startswith("#")]


def main() -> int:
    build = Path(sys.argv[1])
    failures = []
    for line in (build / "gui/licences/components.tsv").read_text(encoding="utf-8").splitlines():
        package, _, licence = line.split("\t")
        if package in OWN:
            continue
        text = debian.read_text(debian.DOC / package / "copyright")
        source = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}", package],
                                capture_output=True, text=True, check=True).stdout
        row = identifiers(licence)
        if debian.is_machine_readable(text):
            failures += [f"{package}: {failure}" for failure in versions_of_machine_readable(text, row)]
            failures += [f"{package}: {failure}" for failure in read_by_text(source, row)]
    for failure in dict.fromkeys(failures):
        print(failure)
    print(f"{len(set(failures))} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
