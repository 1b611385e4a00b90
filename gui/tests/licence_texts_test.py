"""The component table of a build against the copyright files it was made from: every licence
text of those files is named in its package's row, with the versions the text grants.

In a copyright file that is not machine-readable, the licence texts (grants) are found by the
marks that licence texts carry; each must lie in a text read in freeform-grants.tsv, whose
licence the row names.

Usage: licence_texts_test.py <build folder>
"""

import bisect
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


def table(name: str) -> list[list[str]]:
    """The rows of one of the generator's tables."""
    return [line.split("\t") for line in (TOOL / name).read_text(encoding="utf-8").splitlines()
            if line.strip() and not line.startswith("#")]


READINGS = table("readings.tsv")
GRANTS = table("freeform-grants.tsv")

VERSIONS = re.compile(r"-(only|or-later)$")


def granted(text: str, licence: str) -> str | None:
    """The versions of a GNU licence that its text grants, as its identifier: its numbered version
    alone or with later ones, every version for a grant that numbers none (the first version or
    later ones); None for a text that grants none by its words."""
    later = debian.later_versions(text)
    if later is not None:
        return VERSIONS.sub("-or-later" if later else "-only", licence)
    first = debian.unnumbered_grant(text)
    return first if first and first.split("-")[0] == licence.split("-")[0] else None


# What licence texts say, and only they: grants, conditions, disclaimers that name a licence.
MARKS = re.compile("|".join([
    r"Redistribution\s+and\s+use", r"Permission\s+is\s+hereby\s+granted", r"to\s+use,\s+copy,\s+modify",
    r"All\s+advertising\s+materials", r"GNU[\s#]+(?:\w+[\s#]+){0,2}General[\s#]+Public[\s#]+Licen[cs]e",
    r"\bL?GPL(?:v?\d|\b)", r"Artistic\s+License", r"Free\s+Documentation\s+License", r"Permission\s+is\s+granted",
    r"provided\s+'as-is'", r"Apache\s+License", r"public\s+domain", r"unlimited\s+permission", r"Creative\s+Commons",
    r"Feel\s+free\s+to\s+copy", r"may\s+be\s+(?:freely\s+(?:used|copied|distributed|redistributed)|used\s+freely)",
    r"freely\s+use\s+and\s+distribute",
    r"grants?\s+(?:you\s+|the\s+user\s+)?(?:irrevocable\s+)?(?:permission|the\s+right)",
    r"Licen[cs]e\s+to\s+copy", r"permission\s+to\s+copy", r"may\s+be\s+copied",
    r"licensed\s+under\s+(?:the\s+)?(?:terms|GPL|LGPL|a\s)", r"distributed\s+under\s+the\s+terms",
]), re.IGNORECASE)
# Identifiers of licences with an advertising clause.
ADVERTISING = {"BSD-4-Clause", "BSD-4-Clause-UC", "BSD-4.3TAHOE", "LicenseRef-BSD-acknowledgement-UC"}


def marks(text: str) -> list[tuple[int, str]]:
    """Each mark of a licence text: its line (from 1) and its words."""
    starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]
    return [(bisect.bisect_right(starts, m.start()), " ".join(m.group(0).split())) for m in MARKS.finditer(text)]


def grants_of_freeform(text: str, source: str, row: set[str]) -> tuple[list[str], int]:
    """The failures of a hand-read file, and the number of grants found by their marks."""
    read = [(int(first), int(last), licence) for read_source, lines, licence in GRANTS if read_source == source
            for first, last in [lines.split("-")]]
    if not read:
        return [f"freeform-grants.tsv reads no licence text of its file ({source})"], 0
    lines = text.split("\n")
    failures, found = [], set()
    for number, words in marks(text):
        holding = [grant for grant in read if grant[0] <= number <= grant[1]]
        if not holding:
            failures.append(f"line {number} ('{words}') lies in no licence text read in freeform-grants.tsv")
        found.update(grant for grant in holding if grant[2] != "-")
    for first, last, licence in read:
        if licence == "-":
            continue
        grant = "\n".join(lines[first - 1:last])
        leaves = expression.leaves(expression.parse(licence, TABLE))
        failures += [f"lines {first}-{last} grant {leaf.spdx} ('{licence}'), which the row does not name"
                     for leaf in leaves if set(leaf.spdx.replace(" WITH ", " ").split()) - row]
        failures += [f"lines {first}-{last} grant {wanted} by their text, read as {leaf.licence}" for leaf in leaves
                     if not leaf.exception and VERSIONS.search(leaf.licence)
                     and (wanted := granted(grant, leaf.licence)) and wanted != leaf.licence]
        advertised = {leaf.licence for leaf in leaves} & ADVERTISING
        if re.search(r"advertising\s+materials", grant, re.IGNORECASE) and not advertised:
            failures.append(f"lines {first}-{last} have an advertising clause, read as '{licence}'")
    return failures, len(found)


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
            if not VERSIONS.search(leaf.licence) or leaf.debian not in named:
                continue
            wanted = granted(debian.field_text(rest), leaf.licence)
            if wanted and wanted not in row:
                failures.append(f"'{first.strip()}' grants {wanted} by its text, and the row names "
                                f"{' '.join(sorted(i for i in row if i.startswith(wanted.split('-')[0] + '-')))}")
    return failures


def read_by_text(source: str, row: set[str]) -> list[str]:
    """A failure for each licence text read in readings.tsv whose identifier its row lacks."""
    return [f"its {name} text {digest[:12]}... is {identifier}, which the row does not name"
            for read_source, name, digest, identifier, _ in READINGS
            if read_source == source and not set(identifier.replace(" WITH ", " ").split()) <= row]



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
        else:
            found, count = grants_of_freeform(text, source, row)
            failures += [f"{package}: {failure}" for failure in found]
            print(f"{package}: {count} licence texts found by their marks in its copyright file"
                  f"{', each named in its row' if not found else ''}")
    for failure in dict.fromkeys(failures):
        print(failure)
    print(f"{len(set(failures))} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
