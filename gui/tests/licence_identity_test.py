"""Each licence text behind the build's component table against the texts of the SPDX licence
list (tools/licences/spdx-texts/, which tools/licences/spdx_texts.py takes from the list), not
against the generator's own mapping of names:

- a text that stands for an SPDX licence is nearest to that licence's text of the list, and
  close to it (tools/licences/spdx_match.py says how closeness is measured);
- a text whose nearest text of the list is another licence's, that matches none closely, or that
  stands for a licence of our own naming (LicenseRef-), has a reading in readings.tsv that gives
  its identifier and says why;
- a text that grants a GNU licence stands for that licence, whatever its short name;
- one text, one identifier: texts that normalise alike carry the same identifier, in every
  copyright file;
- each text of /usr/share/common-licenses and each of our own licences is the list's text of the
  identifiers it stands for.

It prints, for each identifier of the table, the texts checked, the list's text each was checked
against and how close it is, and the nearest other text of the list.

Usage: licence_identity_test.py <build folder>
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "licences"
sys.path.insert(0, str(TOOL))

import debian  # noqa: E402
import expression  # noqa: E402
import spdx_match  # noqa: E402

# Readings: by source package, Debian name and the SHA-256 of the text, its identifier and why.
READINGS = {(source, expression.debian_key(name), digest): (identifier, why)
            for source, name, digest, identifier, why in
            (line.split("\t") for line in (TOOL / "readings.tsv").read_text(encoding="utf-8").splitlines()
             if line.strip() and not line.startswith("#"))}
COMPARED = {digest: (identifier, float(value)) for digest, identifier, value in
            (line.split("\t") for line in (spdx_match.TEXTS / "compared.tsv").read_text(encoding="utf-8").splitlines()
             if line and not line.startswith("#"))}
# A grant of a GNU licence, and the exception that may come with it.
GNU_GRANT = re.compile(r"(?:under|by)\s+the\s+terms\s+of\s+(?:the\s+)?GNU\s+(?:(?:Lesser|Library)\s+)?General\s+"
                       r"Public\s+Licen[cs]e|\bunder\s+the\s+(?:GNU\s+)?L?GPL\b", re.IGNORECASE)
EXCEPTION = re.compile(r"special\s+exception", re.IGNORECASE)
GNU = re.compile(r"^L?GPL-")


def who(text: spdx_match.Text) -> str:
    more = f" and {len(text.packages) - 1} more" if len(text.packages) > 1 else ""
    return f"{text.packages[0]}{more}, {text.where}"


def identity(text: spdx_match.Text, reference: spdx_match.Reference) -> tuple[str, list[str]]:
    """The report line of one text, and its failures."""
    found = text.normalised
    nearest = reference.nearest(found, 2)
    best, best_id = nearest[0]
    failures = []
    if not text.common:
        compared = COMPARED.get(spdx_match.fingerprint(found))
        if compared is None:
            failures.append(f"{who(text)}: this text has not been compared with the whole SPDX list: "
                            "run tools/licences/spdx_texts.py on this build")
        elif abs(compared[1] - best) > 1e-6:
            failures.append(f"{who(text)}: its nearest text of the whole list is {compared[0]} ({compared[1]:.3f}), "
                            f"of those kept {best_id} ({best:.3f}): run tools/licences/spdx_texts.py on this build")
    checked = [leaf.licence for leaf in text.checked]
    own = checked[0] if len(checked) == 1 else None
    value = reference.of(found, own) if own else None
    other = next(((c, i) for c, i in nearest if i != own), nearest[-1])
    if value is not None and value >= spdx_match.CLOSE and value >= best - 1e-9:
        verdict, why = "its own text", ""
    else:
        if own is None:
            verdict = f"names {len(checked)} licences of no common text"
        elif own.startswith("LicenseRef-"):
            verdict = "a licence of our own naming"
        elif value is None:
            verdict = "no text of the list"
        elif value < spdx_match.CLOSE:
            verdict = f"matches no text of the list closely"
        else:
            verdict = f"nearer to {best_id}"
        read = next((READINGS[key] for key in reading_keys(text) if key in READINGS), None)
        identifiers = {leaf.spdx for leaf in expression.leaves(text.licence)} | {text.identifier}
        if read is None or not read[1].strip():
            failures.append(f"{who(text)} ({text.identifier}): {verdict} (nearest {best_id} {best:.3f}"
                            f"{f', {own} {value:.3f}' if value is not None else ''}), and readings.tsv does not say "
                            f"why it is {text.identifier}")
            why = ""
        elif not set(read[0].split()) & identifiers:
            failures.append(f"{who(text)}: readings.tsv reads it as {read[0]}, the generator as {text.identifier}")
            why = ""
        else:
            why = read[1]
    failures += gnu_grant(text)
    against = f"{own} {value:.3f}" if value is not None else "-"
    line = (f"  {who(text)}: against {against}; nearest other {other[1]} {other[0]:.3f}; {verdict}"
            + (f"; read: {why}" if why else ""))
    return line, failures


def reading_keys(text: spdx_match.Text) -> list[tuple[str, str, str]]:
    """Where readings.tsv may read a text: by its source, the Debian name of each licence it is
    checked for (a common text by its file's name), and its digest."""
    if text.common:
        return [(text.source, expression.debian_key(Path(text.where).name), text.digest)]
    return [(text.source, leaf.debian, text.digest) for leaf in text.checked]


def gnu_grant(text: spdx_match.Text) -> list[str]:
    """A failure where the text grants a GNU licence that it does not stand for."""
    if text.common:
        return []
    grants = [sentence for sentence in re.split(r"(?<=[.;])\s+", " ".join(text.text.split()))
              if GNU_GRANT.search(sentence) and "common-licenses" not in sentence]
    if not grants:
        return []
    leaves = expression.leaves(text.licence)
    if not any(GNU.match(leaf.licence) for leaf in leaves):
        return [f"{who(text)}: it grants a GNU licence ('{grants[0][:70]}...'), and is read as {text.identifier}"]
    if EXCEPTION.search(text.text) and not any(leaf.exception for leaf in leaves if GNU.match(leaf.licence)):
        return [f"{who(text)}: it grants a GNU licence with a special exception, and is read as {text.identifier}"]
    return []


def one_identifier(texts: list[spdx_match.Text]) -> list[str]:
    """A failure for each text that normalises alike in two places and carries two identifiers."""
    by_words: dict[str, dict[str, list[str]]] = {}
    for text in texts:
        found = text.normalised
        if found and not text.common:
            places = by_words.setdefault(spdx_match.fingerprint(found), {})
            places.setdefault(text.identifier, []).append(who(text))
    return [f"one text, {len(places)} identifiers: " + "; ".join(f"{identifier} in {', '.join(where)}"
                                                               for identifier, where in sorted(places.items()))
            for places in by_words.values() if len(places) > 1]


def main() -> int:
    build = Path(sys.argv[1])
    reference = spdx_match.Reference.load()
    texts = spdx_match.table_texts(build / "gui" / "licences" / "components.tsv")
    print(f"Licence texts against the {reference.version} ({len(reference.texts)} texts kept); "
          f"close: {spdx_match.CLOSE}")
    failures = []
    by_identifier: dict[str, list[str]] = {}
    for text in texts:
        if not text.checked:
            continue
        line, found = identity(text, reference)
        failures += found
        for leaf in text.checked:
            by_identifier.setdefault(leaf.licence, []).append(line)
    for identifier in sorted(by_identifier, key=str.casefold):
        print(f"{identifier}:")
        print("\n".join(sorted(by_identifier[identifier])))
    failures += [failure for text in texts if not text.checked for failure in gnu_grant(text)]
    failures += one_identifier(texts)
    for failure in dict.fromkeys(failures):
        print(failure)
    print(f"{len(set(failures))} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
