#!/usr/bin/env python3
"""Generates the component licence material of the application at build time, and checks the
built program against it.

  licences.py generate --program <program> --out <folder> [options]
      Finds every Debian package whose libraries <program> loads (linked, or opened while it
      starts on a private X server), and writes into <folder>:
        components.tsv      one row per component: name, version, SPDX licence expression,
                            sorted by name then version; our own rows among them
        licence_texts.txt   the component licence texts: a heading, then for each distinct
                            licence text a framed title line and the text
        licence_counts.hpp  the figures of both, for the tests
  licences.py check --program <program> --components <components.tsv> --stamp <file>
      Fails when <program> loads a library whose package has no row of the table; writes
      <stamp> when it passes.

See README.md beside this file.
"""

from __future__ import annotations

import argparse
import sys
from dataclasses import dataclass
from pathlib import Path

import debian
import expression
import loaded
from debian import Failure

HERE = Path(__file__).resolve().parent
RULE = "\u2500" * 24
HEADING = "Licences des composants de Noctavel"
# Unicode White_Space: a paragraph made of these alone is no paragraph.
WHITE_SPACE = frozenset("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                        "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")


@dataclass(frozen=True)
class Row:
    name: str
    version: str
    licence: str


@dataclass
class Section:
    title: str
    spdx: str
    components: list[Row]
    text: str

    def render(self) -> str:
        names = ", ".join(f"{row.name} {row.version}" for row in self.components)
        return f"{RULE}\n{self.title} \u2014 {self.spdx} \u2014 {names}\n{RULE}\n\n{self.text.strip(chr(10))}\n\n"


def paragraphs(text: str) -> list[str]:
    """The text cut at each blank line ("\\n\\n"), without the pieces made of white space only."""
    return [piece for piece in text.split("\n\n") if not set(piece) <= WHITE_SPACE]


def read_table(path: Path, usage: str) -> list[list[str]]:
    """The rows of one of the committed tables: tab-separated, '#' starting a comment line."""
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != usage.count("<TAB>") + 1:
            raise ValueError(f"{path}:{number}: expected '{usage}'")
        rows.append(fields)
    return rows


def load_freeform(path: Path) -> dict[tuple[str, str], str]:
    """Licences read by hand from copyright files that are not machine-readable, each tied to the
    exact text it was read from."""
    rows = read_table(path, "source<TAB>sha256<TAB>Debian licence expression")
    return {(source, digest): licence for source, digest, licence in rows}


def load_common(path: Path) -> dict[str, tuple[str, str]]:
    """The common licence texts: file name to title and SPDX identifiers."""
    rows = read_table(path, "file<TAB>title<TAB>SPDX identifiers")
    return {name: (title, " / ".join(identifiers.split())) for name, title, identifiers in rows}


def packages_loaded_by(program: Path, environment: dict[str, str]) -> list[debian.Package]:
    files = sorted(loaded.linked(program) | loaded.at_run_time(program, environment))
    qualified = sorted(set(debian.owners(files).values()))
    return [debian.describe(name) for name in qualified]


def licence_of(package: debian.Package, table: expression.Table, freeform: dict) -> list:
    """The licences the package's copyright file names, as parsed expressions."""
    text = package.copyright_text
    where = str(package.copyright_path)
    if debian.is_machine_readable(text):
        found = debian.machine_readable_licences(text, table, where)
    else:
        key = (package.source, debian.sha256(text))
        if key not in freeform:
            raise Failure(
                f"{where} (package {package.name}, source {package.source}) is not machine-readable, "
                f"and tools/licences/freeform.tsv records no licence for this text (sha256 {key[1]}): "
                "read it and add a line for it")
        try:
            found = [expression.parse(freeform[key], table)]
        except expression.UnknownName as error:
            raise Failure(f"{error} (in tools/licences/freeform.tsv, for {package.source}); "
                          "add it to tools/licences/spdx.tsv") from None
    if not found:
        raise Failure(f"{where} names no licence")
    return found


def plain_licence(markdown: str) -> str:
    """The application's Markdown licence as the information screen shows it: headings' '#',
    bold marks and the link's angle brackets taken away, line by line."""
    lines = markdown.split("\n")
    if markdown.endswith("\n"):
        lines.pop()
    result = []
    for line in lines:
        line = line.removesuffix("\r").lstrip("#")
        line = line.lstrip("".join(WHITE_SPACE)).replace("**", "")
        result.append(line.replace("<", "").replace(">", ""))
    return "\n".join(result)


def check_same_licence(markdown_path: Path, plain_path: Path) -> None:
    """The Markdown licence shown by the application and the plain one at the repository's root
    must say the same: every paragraph of the plain one, white space aside, is in the other."""
    def words(text: str) -> str:
        return " ".join(text.replace("*", " ").split())
    shown = words(plain_licence(debian.read_text(markdown_path)))
    for paragraph in paragraphs(debian.read_text(plain_path)):
        if words(paragraph) not in shown:
            raise Failure(f"{markdown_path} lacks this paragraph of {plain_path}: {words(paragraph)[:80]}...")


def write_if_changed(path: Path, content: str) -> None:
    if path.exists() and path.read_text(encoding="utf-8") == content:
        return
    path.write_text(content, encoding="utf-8", newline="\n")


def generate(arguments) -> None:
    table = expression.Table.load(arguments.spdx)
    freeform = load_freeform(arguments.freeform)
    common = load_common(arguments.common)
    environment = dict(item.split("=", 1) for item in arguments.env)
    if arguments.app_licence:
        check_same_licence(arguments.app_licence, Path(arguments.own[0][3]))

    packages = packages_loaded_by(arguments.program, environment)
    for package in packages:
        package.copyright_text = debian.read_text(package.copyright_path)
        package.terms = licence_of(package, table, freeform)
        package.licence = expression.conjunction(package.terms)
        package.common_licences = debian.common_licence_references(package.copyright_text)

    rows: list[Row] = []
    sections: list[Section] = []
    for name, version, spdx, licence_file in arguments.own:
        text = debian.read_text(Path(licence_file))
        row = Row(name, version, spdx)
        rows.append(row)
        sections.append(Section(_own_title(spdx), spdx, [row], text))
    package_rows = {package.name: Row(package.name, package.version, package.licence) for package in packages}
    rows.extend(package_rows.values())
    rows.sort(key=lambda row: (row.name, row.version))
    if len({(row.name, row.version) for row in rows}) != len(rows):
        raise Failure("two components share a name and a version")

    by_text: dict[str, list[debian.Package]] = {}
    for package in packages:
        by_text.setdefault(package.copyright_text, []).append(package)
    grouped = sorted(by_text.values(), key=lambda group: (group[0].source, group[0].name))
    for group in grouped:
        group.sort(key=lambda package: package.name)
        sources = sorted({package.source for package in group})
        sections.append(Section(f"Fichier copyright de {', '.join(sources)}",
                                expression.conjunction([t for p in group for t in p.terms]),
                                [package_rows[p.name] for p in group], group[0].copyright_text))
    for name in sorted({n for package in packages for n in package.common_licences}):
        if name not in common:
            raise Failure(f"/usr/share/common-licenses/{name} is referred to, but tools/licences/"
                          "common-licenses.tsv gives it no title")
        title, identifiers = common[name]
        users = sorted((package_rows[p.name] for p in packages if name in p.common_licences),
                       key=lambda row: row.name)
        sections.append(Section(title, identifiers, users,
                                debian.read_text(debian.COMMON_LICENSES / name)))

    texts = f"{HEADING}\n\n" + "".join(section.render() for section in sections)
    components = "".join(f"{row.name}\t{row.version}\t{row.licence}\n" for row in rows)
    for row in rows:
        if any(c in field for field in (row.name, row.version, row.licence) for c in "\t\n"):
            raise Failure(f"component {row.name}: a field holds a tab or a line break")

    out = arguments.out
    out.mkdir(parents=True, exist_ok=True)
    write_if_changed(out / "components.tsv", components)
    write_if_changed(out / "licence_texts.txt", texts)
    write_if_changed(out / "licence_counts.hpp", (
        "// Generated by tools/licences/licences.py: the figures of the component licence material.\n"
        "#pragma once\n\n#include <cstddef>\n\n"
        "namespace noctavel_gui::generated {\n\n"
        f"inline constexpr int component_rows = {len(rows)};\n"
        f"inline constexpr int licence_sections = {len(sections)};\n"
        f"inline constexpr std::size_t licence_text_bytes = {len(texts.encode('utf-8'))};\n"
        f"inline constexpr int licence_paragraphs = {len(paragraphs(texts))};\n\n"
        "}  // namespace noctavel_gui::generated\n"))
    if arguments.stamp:
        arguments.stamp.write_text("")
    print(f"licences: {len(rows)} components, {len(sections)} licence texts, "
          f"{len(texts.encode('utf-8'))} bytes, {len(paragraphs(texts))} paragraphs")


def _own_title(spdx: str) -> str:
    return {"MIT": "MIT License"}.get(spdx, spdx)


def check(arguments) -> None:
    rows = set()
    for line in arguments.components.read_text(encoding="utf-8").splitlines():
        name, version, _ = line.split("\t")
        rows.add((name, version))
    environment = dict(item.split("=", 1) for item in arguments.env)
    files = sorted(loaded.linked(arguments.program) | loaded.at_run_time(arguments.program, environment))
    owner = debian.owners(files)
    missing: dict[str, list[str]] = {}
    for path, qualified in owner.items():
        package = debian.describe(qualified)
        if (package.name, package.version) not in rows:
            missing.setdefault(f"{package.name} {package.version}", []).append(path)
    if missing:
        details = "; ".join(f"{package} (for {', '.join(paths)})" for package, paths in sorted(missing.items()))
        raise Failure(f"{arguments.program} loads libraries of packages that have no row in the "
                      f"component table: {details}")
    arguments.stamp.write_text("")
    print(f"licences: every library {arguments.program.name} loads ({len(files)} files, "
          f"{len(set(owner.values()))} packages) has its row")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("generate")
    make.add_argument("--program", type=Path, required=True)
    make.add_argument("--out", type=Path, required=True)
    make.add_argument("--own", nargs=4, action="append", default=[],
                      metavar=("NAME", "VERSION", "SPDX", "LICENCE_FILE"))
    make.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    make.add_argument("--app-licence", type=Path,
                      help="the Markdown licence the application shows; it must match the first --own licence")
    make.add_argument("--spdx", type=Path, default=HERE / "spdx.tsv")
    make.add_argument("--freeform", type=Path, default=HERE / "freeform.tsv")
    make.add_argument("--common", type=Path, default=HERE / "common-licenses.tsv")
    make.add_argument("--stamp", type=Path)
    verify = commands.add_parser("check")
    verify.add_argument("--program", type=Path, required=True)
    verify.add_argument("--components", type=Path, required=True)
    verify.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    verify.add_argument("--stamp", type=Path, required=True)
    arguments = parser.parse_args()
    try:
        (generate if arguments.command == "generate" else check)(arguments)
    except (Failure, ValueError, OSError) as error:
        print(f"licences: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
