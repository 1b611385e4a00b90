#!/usr/bin/env python3
"""Generates the component licence material of the application at build time, and checks the
built program against it.

  licences.py generate --program <program> --out <folder> --xvfb <Xvfb> --strace <strace> [options]
      Finds every Debian package whose libraries <program> loads (linked, or opened while it
      starts on a private X server) or whose data files it reads while it starts, and writes
      into <folder>:
        components.tsv      one row per component: name, version, SPDX licence expression,
                            sorted by name then version; our own rows among them
        licence_texts.txt   the component licence texts: a heading, then one section per
                            distinct licence text: a framed line with the licence's name, its
                            SPDX identifier and its components, the text, the notices
        licence_counts.hpp  the figures of both, for the tests
      and, with --depfile, the list of the files it read, for the build to depend on.
  licences.py check --program <program> --components <components.tsv> --stamp <file> ...
      Fails when <program> uses files of a package that has no row of the table; writes
      <stamp> when it passes.

See README.md beside this file.
"""

from __future__ import annotations

import argparse
import os
import sys
from dataclasses import dataclass
from pathlib import Path

import debian
import expression
import loaded
import texts
from debian import Failure

HERE = Path(__file__).resolve().parent
# Unicode White_Space: a paragraph made of these alone is no paragraph.
WHITE_SPACE = frozenset("\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                        "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
# Data files the program reads that are the machine's, not the program's: its settings, its
# fonts and their configuration (fontconfig picks them from what the machine has), its cursor
# and icon themes (the desktop's choice: the default cursor theme is a link through /etc), its
# locales (with the translations the user's language picks) and its time zone.
MACHINE_DATA = ("/etc/", "/usr/share/fonts/", "/usr/local/share/fonts/", "/usr/share/fontconfig/",
                "/usr/share/icons/", "/usr/local/share/icons/", "/usr/lib/locale/", "/usr/share/locale/",
                "/usr/share/zoneinfo/")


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


@dataclass(frozen=True)
class Grant:
    """One licence text of a copyright file that is not machine-readable, as a person read it: its
    lines (from 1) and the licence it grants, in Debian's expression syntax; "-" for lines that
    name licences without granting one to the upstream files."""

    first: int
    last: int
    licence: str


def load_freeform(texts: Path, grants: Path) -> dict[tuple[str, str], list[Grant]]:
    """Licences read by hand from copyright files that are not machine-readable: by source package
    and SHA-256 of the exact text read, each licence text of it."""
    read: dict[str, list[Grant]] = {}
    for source, lines, licence in read_table(grants, "source<TAB>first-last<TAB>Debian licence expression"):
        first, _, last = lines.partition("-")
        if not (first.isdigit() and last.isdigit() and 0 < int(first) <= int(last)):
            raise ValueError(f"{grants}: '{lines}' ({source}) is not a range of lines 'first-last'")
        read.setdefault(source, []).append(Grant(int(first), int(last), licence))
    return {(source, digest): read.get(source, []) for source, digest in read_table(texts, "source<TAB>sha256")}


def load_readings(path: Path) -> dict[tuple[str, str], dict[str, str]]:
    """Licence texts whose identifier a person read, with why: by source package and Debian
    name, the identifier of each text by its SHA-256. Those of machine-readable copyright files
    decide their identifiers; those of hand-read ones (whose identifiers freeform-grants.tsv
    gives) and of the common texts only say why, for the test against the SPDX list's texts."""
    readings: dict[tuple[str, str], dict[str, str]] = {}
    for source, name, digest, identifier, why in read_table(
            path, "source<TAB>Debian licence name<TAB>sha256<TAB>SPDX identifier<TAB>why"):
        if not why.strip():
            raise ValueError(f"{path}: the reading of {source}'s '{name}' ({digest[:12]}...) does not say why")
        readings.setdefault((source, expression.debian_key(name)), {})[digest] = identifier
    return readings


def load_common(path: Path) -> texts.Common:
    rows = read_table(path, "file<TAB>title<TAB>SPDX identifiers")
    return texts.Common({name: (title, identifiers.split()) for name, title, identifiers in rows})


def load_names(path: Path) -> texts.Names:
    return texts.Names(dict(read_table(path, "SPDX identifier<TAB>name")))


def is_program_data(path: str) -> bool:
    """Whether a file the program reached is a data file of the software it is built from (a
    QML module's qmldir, the X locale tables, the driver's settings) rather than the machine's
    own or no file at all."""
    forms = (path, os.path.realpath(path))
    return (os.path.isfile(path) and not loaded.is_elf(path)
            and not any(form.startswith(MACHINE_DATA) for form in forms))


def packages_used_by(program: Path, environment: dict[str, str], visits: list[dict[str, str]],
                     tools: loaded.Tools) -> dict[str, list[str]]:
    """Each package (as dpkg names it) whose libraries the program loads or whose data files it
    reads while it starts, once for each of `visits` (the variables that start it on one of its
    screens, beside `environment`), with those files. A library no package owns is an error; a
    data file no package owns (a cache, a file of the build) is no part of a package."""
    runs = [loaded.at_run_time(program, {**environment, **visit}, tools) for visit in visits or [{}]]
    libraries = sorted(loaded.linked(program).union(*(run.libraries for run in runs)))
    data = sorted(path for run in runs for path in run.files if is_program_data(path))
    used: dict[str, list[str]] = {}
    for owner in (debian.owners(libraries), debian.owners(data, required=False)):
        for path, package in owner.items():
            used.setdefault(package, []).append(path)
    return used


def licence_of(package: debian.Package, table: expression.Table, freeform: dict, readings: dict | None = None):
    """The package's copyright file, and the licence of its row: the Files paragraphs'
    expressions of a machine-readable file (with the texts read in `readings`), the hand-read
    one of any other."""
    text = debian.read_text(package.copyright_path)
    where = str(package.copyright_path)
    if debian.is_machine_readable(text):
        copyright = debian.read_machine_readable(text, table, where, readings, package.source)
        return copyright, expression.conjunction(p.licence for p in copyright.files)
    key = (package.source, debian.sha256(text))
    if key not in freeform:
        raise Failure(
            f"{where} (package {package.name}, source {package.source}) is not machine-readable, "
            f"and tools/licences/freeform.tsv records no licence for this text (sha256 {key[1]}): "
            "read it and add a line for it")
    licence = freeform_licence(text, package.source, freeform[key], table)
    return debian.Copyright(text=text, machine_readable=False), licence


def freeform_licence(text: str, source: str, grants: list[Grant], table: expression.Table):
    """The licence of a hand-read copyright file: every licence its texts grant, in the order of
    the file, each once."""
    length = len(text.splitlines())
    licences = []
    for grant in sorted(grants, key=lambda grant: grant.first):
        if grant.last > length:
            raise Failure(f"lines {grant.first}-{grant.last} of the text read for {source} end past its "
                          f"{length} lines")
        if grant.licence == "-":
            continue
        try:
            licences.append(expression.parse(grant.licence, table))
        except expression.UnknownName as error:
            raise Failure(f"{error} (in tools/licences/freeform-grants.tsv, for {source}); "
                          "add it to tools/licences/spdx.tsv") from None
    if not licences:
        raise Failure(f"tools/licences/freeform-grants.tsv reads no licence text of {source}")
    return expression.conjunction(licences)


def warnings(copyright: debian.Copyright, where: str) -> list[str]:
    """What the generation reports of a copyright file without stopping: the Files paragraphs
    that name no licence."""
    return [f"licences: warning: {where}: the Files paragraph of {paragraph.files} names no licence; its "
            f"copyright notices are kept in the texts, under « {texts.UNNAMED} »"
            for paragraph in copyright.unlicensed]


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


def write_depfile(path: Path, target: Path, inputs: list[str]) -> None:
    """A make-style list of the files the generation read, so that the build runs it again when
    one of them changes (a package upgrade replaces its copyright file)."""
    def quoted(name: str) -> str:
        return name.replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")
    lines = " \\\n  ".join(quoted(name) for name in sorted(set(inputs)))
    path.write_text(f"{quoted(str(target))}: \\\n  {lines}\n", encoding="utf-8")


def generate(arguments) -> None:
    table = expression.Table.load(arguments.spdx)
    freeform = load_freeform(arguments.freeform, arguments.freeform_grants)
    readings = load_readings(arguments.readings)
    assembly = texts.Assembly(load_names(arguments.names), load_common(arguments.common))
    environment = dict(item.split("=", 1) for item in arguments.env)
    if arguments.app_licence:
        check_same_licence(arguments.app_licence, Path(arguments.own[0][3]))
    notes = {name: Path(path) for name, path in arguments.own_notes}
    if unknown := set(notes) - {own[0] for own in arguments.own}:
        raise Failure(f"--own-notes names no component of --own: {', '.join(sorted(unknown))}")

    rows: list[texts.Row] = []
    read: list[str] = []
    for name, version, spdx, licence_file in arguments.own:
        row = texts.Row(name, version, spdx)
        rows.append(row)
        note = debian.read_text(notes[name]) if name in notes else ""
        assembly.own(row, spdx, debian.read_text(Path(licence_file)), note)
        read.extend([licence_file, *([str(notes[name])] if name in notes else [])])

    used = packages_used_by(arguments.program, environment, visits_of(arguments), arguments.tools)
    for qualified in sorted(used):
        package = debian.describe(qualified)
        copyright, licence = licence_of(package, table, freeform, readings)
        row = texts.Row(package.name, package.version, licence.render())
        if any(c in field for field in (row.name, row.version, row.licence) for c in "\t\n"):
            raise Failure(f"component {row.name}: a field holds a tab or a line break")
        rows.append(row)
        assembly.package(row, copyright, licence)
        read.append(str(package.copyright_path))
        for warning in warnings(copyright, str(package.copyright_path)):
            print(warning)
    rows.sort(key=lambda row: (row.name, row.version))
    if len({(row.name, row.version) for row in rows}) != len(rows):
        raise Failure("two components share a name and a version")

    text, sections = assembly.render()
    size = len(text.encode("utf-8"))
    paragraph_count = len(paragraphs(text))
    components = "".join(f"{row.name}\t{row.version}\t{row.licence}\n" for row in rows)
    out = arguments.out
    out.mkdir(parents=True, exist_ok=True)
    write_if_changed(out / "components.tsv", components)
    write_if_changed(out / "licence_texts.txt", text)
    write_if_changed(out / "licence_counts.hpp", (
        "// Generated by tools/licences/licences.py: the figures of the component licence material.\n"
        "#pragma once\n\n#include <cstddef>\n\n"
        "namespace noctavel_gui::generated {\n\n"
        f"inline constexpr int component_rows = {len(rows)};\n"
        f"inline constexpr int licence_sections = {sections};\n"
        f"inline constexpr std::size_t licence_text_bytes = {size};\n"
        f"inline constexpr int licence_paragraphs = {paragraph_count};\n\n"
        "}  // namespace noctavel_gui::generated\n"))
    if arguments.depfile:
        write_depfile(arguments.depfile, arguments.stamp or out / "components.tsv", read + assembly.read)
    if arguments.stamp:
        arguments.stamp.write_text("")
    print(f"licences: {len(rows)} components, {sections} licence texts, {size} bytes, "
          f"{paragraph_count} paragraphs")


def check(arguments) -> None:
    rows = set()
    for line in arguments.components.read_text(encoding="utf-8").splitlines():
        name, version, _ = line.split("\t")
        rows.add((name, version))
    environment = dict(item.split("=", 1) for item in arguments.env)
    used = packages_used_by(arguments.program, environment, visits_of(arguments), arguments.tools)
    missing: dict[str, list[str]] = {}
    for qualified, paths in used.items():
        package = debian.describe(qualified)
        if (package.name, package.version) not in rows:
            missing.setdefault(f"{package.name} {package.version}", []).extend(paths)
    if missing:
        details = "; ".join(f"{package} (for {', '.join(paths)})" for package, paths in sorted(missing.items()))
        raise Failure(f"{arguments.program} uses files of packages that have no row in the "
                      f"component table: {details}")
    arguments.stamp.write_text("")
    print(f"licences: every package whose files {arguments.program.name} uses ("
          f"{sum(len(paths) for paths in used.values())} files, {len(used)} packages) has its row")


def visits_of(arguments) -> list[dict[str, str]]:
    """The runs of the program: one for each --visit, with its variable."""
    return [dict([visit.split("=", 1)]) for visit in arguments.visit]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("generate")
    make.add_argument("--out", type=Path, required=True)
    make.add_argument("--own", nargs=4, action="append", default=[],
                      metavar=("NAME", "VERSION", "SPDX", "LICENCE_FILE"))
    make.add_argument("--own-notes", nargs=2, action="append", default=[], metavar=("NAME", "FILE"),
                      help="a text shown after the licence of one of the --own components")
    make.add_argument("--app-licence", type=Path,
                      help="the Markdown licence the application shows; it must match the first --own licence")
    make.add_argument("--spdx", type=Path, default=HERE / "spdx.tsv")
    make.add_argument("--names", type=Path, default=HERE / "names.tsv")
    make.add_argument("--freeform", type=Path, default=HERE / "freeform.tsv")
    make.add_argument("--freeform-grants", type=Path, default=HERE / "freeform-grants.tsv")
    make.add_argument("--readings", type=Path, default=HERE / "readings.tsv")
    make.add_argument("--common", type=Path, default=HERE / "common-licenses.tsv")
    make.add_argument("--stamp", type=Path)
    make.add_argument("--depfile", type=Path,
                      help="where to list the files the generation read, for the build to depend on")
    verify = commands.add_parser("check")
    verify.add_argument("--components", type=Path, required=True)
    verify.add_argument("--stamp", type=Path, required=True)
    for command in (make, verify):
        command.add_argument("--program", type=Path, required=True)
        command.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                             help="a variable the program is started with, beside the few it needs")
        command.add_argument("--visit", action="append", default=[], metavar="NAME=VALUE",
                             help="one run of the program with this variable too (one run without any by default)")
        command.add_argument("--xvfb", required=True, help="the X server the program is run on")
        command.add_argument("--strace", required=True, help="the tracer that sees the files it reaches")
    arguments = parser.parse_args()
    arguments.tools = loaded.Tools(xvfb=arguments.xvfb, strace=arguments.strace)
    try:
        (generate if arguments.command == "generate" else check)(arguments)
    except (Failure, ValueError, OSError) as error:
        print(f"licences: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
