"""Licence expressions: Debian's copyright-file syntax turned into SPDX.

A Debian expression names licences by Debian's short names and combines them with "or", "and"
and "with <name> exception"; "and" binds tighter than "or", and a comma before an operator puts
that operator below both ("A or B, and C" is "(A or B) and C"). Every short name and every
exception goes through a committed table (spdx.tsv beside this file); a name the table does not
know is an error that names it.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

# An SPDX licence or exception identifier, or a reference of our own for a licence the SPDX list
# does not hold.
_ID = r"(?:LicenseRef-)?[A-Za-z0-9][A-Za-z0-9.+-]*"
_SPDX_ID = re.compile(_ID)
_SPDX_WITH = re.compile(_ID + " WITH " + _ID)
_WITH = re.compile(r"^(?P<licence>.+?)\s+with\s+(?P<exception>.+?)\s+exception$", re.IGNORECASE)


class UnknownName(Exception):
    """A licence or exception name that the table does not map."""

    def __init__(self, kind: str, name: str):
        super().__init__(f"no SPDX identifier for the Debian {kind} name '{name}'")
        self.kind = kind
        self.name = name


@dataclass(frozen=True)
class Table:
    """Debian short names to SPDX identifiers, compared without regard to case."""

    licences: dict[str, str]
    exceptions: dict[str, str]

    @staticmethod
    def load(path: Path) -> "Table":
        licences: dict[str, str] = {}
        exceptions: dict[str, str] = {}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or fields[0] not in ("licence", "exception"):
                raise ValueError(f"{path}:{number}: expected 'licence|exception<TAB>name<TAB>spdx'")
            kind, name, spdx = fields
            if not (_SPDX_ID.fullmatch(spdx) or (kind == "licence" and _SPDX_WITH.fullmatch(spdx))):
                raise ValueError(f"{path}:{number}: '{spdx}' is not an SPDX identifier")
            target = licences if kind == "licence" else exceptions
            key = name.strip().lower()
            if key in target and target[key] != spdx:
                raise ValueError(f"{path}:{number}: '{name}' is mapped twice")
            target[key] = spdx
        return Table(licences, exceptions)

    def licence(self, name: str) -> str:
        try:
            return self.licences[name.strip().lower()]
        except KeyError:
            raise UnknownName("licence", name.strip()) from None

    def exception(self, name: str) -> str:
        try:
            return self.exceptions[name.strip().lower()]
        except KeyError:
            raise UnknownName("exception", name.strip()) from None


# A parsed expression: a licence (with an optional exception), or an operator over operands.
@dataclass(frozen=True)
class Licence:
    spdx: str

    def render(self, inside: str | None = None) -> str:
        return self.spdx


@dataclass(frozen=True)
class Compound:
    operator: str  # "AND" or "OR"
    operands: tuple

    def render(self, inside: str | None = None) -> str:
        text = f" {self.operator} ".join(o.render(self.operator) for o in self.operands)
        # AND binds tighter than OR: only an OR inside an AND needs parentheses.
        return f"({text})" if inside == "AND" and self.operator == "OR" else text


def _split(text: str, pattern: str) -> list[str]:
    return [part for part in re.split(pattern, text, flags=re.IGNORECASE)]


def _combine(operator: str, parts: list) -> Licence | Compound:
    flat: list = []
    for part in parts:
        if isinstance(part, Compound) and part.operator == operator:
            flat.extend(part.operands)
        elif part not in flat:
            flat.append(part)
    return flat[0] if len(flat) == 1 else Compound(operator, tuple(flat))


def parse(text: str, table: Table):
    """The SPDX form of one Debian licence expression (the first line of a License field)."""
    text = " ".join(text.split())
    if not text:
        raise ValueError("empty licence expression")

    def lowest(part: str):
        # ", and" and ", or" bind loosest of all, from left to right.
        pieces = re.split(r",\s*(and|or)\s+", part, flags=re.IGNORECASE)
        result = either(pieces[0])
        for operator, operand in zip(pieces[1::2], pieces[2::2]):
            result = _combine(operator.upper(), [result, either(operand)])
        return result

    def either(part: str):
        return _combine("OR", [both(p) for p in _split(part, r"\s+or\s+")])

    def both(part: str):
        return _combine("AND", [single(p) for p in _split(part, r"\s+and\s+")])

    def single(part: str) -> Licence:
        part = part.strip().strip(",").strip()
        if not part:
            raise ValueError(f"malformed licence expression '{text}'")
        if match := _WITH.match(part):
            return Licence(f"{table.licence(match['licence'])} WITH {table.exception(match['exception'])}")
        return Licence(table.licence(part))

    return lowest(text)


def conjunction(expressions) -> str:
    """Every expression at once, as one SPDX expression: the terms joined by AND, each once, in
    a fixed order; an alternative that one of the other terms already satisfies is left out."""
    terms: list = []
    for expression in expressions:
        for term in expression.operands if isinstance(expression, Compound) and expression.operator == "AND" else [expression]:
            if term not in terms:
                terms.append(term)
    required = {t for t in terms if isinstance(t, Licence)}
    kept = [t for t in terms if isinstance(t, Licence) or not required.intersection(t.operands)]
    kept.sort(key=lambda t: t.render("AND").lower().lstrip("("))
    return _combine("AND", kept).render() if kept else ""
