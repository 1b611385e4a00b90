#!/usr/bin/python3
"""The real noctavel_gui driven from outside, through the accessibility tree and real input.

Two parts, each step checked on what the accessibility tree then shows and, where the step
writes files, on the file system:
- the main road, one run of the program from its start to its close (steps 1 to 9): the
  splash and the main screen; three items chosen in the source picker; the password screen;
  encrypting them; restoring the archive with a wrong, then the right password; cancelling the
  encryption of a large file; leaving that encryption running and coming back to it by a new
  save, then cancelling it; the information screen; closing the window, and a second run closed
  during an operation;
- the ways off the main screen, one fresh run each: every control of the main screen and of
  the top bar that leaves it does leave it;
- awkward names in a restore's warnings, one fresh run: an archive holding twice each of names
  with an override, a line separator, a line feed, a carriage return and a tab is restored;
  each warning is read on one line, each component of each path in an isolate of its own;
- awkward names in failures and a headline, one fresh run: an archive in a folder whose name
  holds an override, restored twice (the headline names that folder, the failure a name with an
  override), then one whose entry's name holds line breaks and is too long to be made; each is
  read on one line, each component of each path in an isolate of its own.

A failed step prints what it expected, the tree at that moment and the program's output, and
saves a screenshot of the screen into the output folder; the run's files (home fixtures, the
program's output) are moved there too.
"""

import argparse
import os
import signal
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source folder
from driver import (All, Desktop, Either, FieldText, Shows, StepFailure, contents, make_home,  # noqa: E402
                    make_large_file, temporaries)

# What the window shows, as (role, name) in the order a screen reader meets it.
TOP_BAR = [
    ("image", ""),  # the logo
    ("label", "Noctavel"),
    ("label", "i"),  # the information button's letter; the buttons themselves expose nothing
]
MAIN_SCREEN = [
    ("label", "Que souhaitez-vous faire ?"),
    # The mode cards are two texts each, not buttons.
    ("label", "🔒  Chiffrer"),
    ("label", "Protéger des fichiers ou dossiers"),
    ("label", "🔓  Déchiffrer"),
    ("label", "Restituer une archive .enc"),
    # The drop zone.
    ("label", "⬇"),
    ("label", "Glissez vos fichiers ou dossiers ici"),
    ("label", "ou"),
    ("push button", "Parcourir…"),
]
SPLASH = [
    ("image", ""),
    ("label", "Noctavel"),
    ("label", "BY BRINMOR"),
    ("label", "Chiffrement de fichiers"),
]
SPLASH_SECONDS = 1.4
LIGHT_BACKGROUND = "#f5f6f8"


class OffTheMainScreen:
    """A condition: the main screen has gone and the top bar is still there."""

    def __call__(self, tree):
        shown = tree.showing()
        return tree if shown[:len(TOP_BAR)] == TOP_BAR and not set(shown) & set(MAIN_SCREEN) else None

    def difference(self, tree):
        shown = tree.showing()
        if shown[:len(TOP_BAR)] != TOP_BAR:
            return "no top bar at the head of the window"
        return "still " + ", ".join(f'{role} "{name}"' for role, name in MAIN_SCREEN if (role, name) in shown)


def ends_splash(program):
    """A click anywhere ends the splash at once. Made where the title lies under it, it does
    nothing when the splash has already gone; either way it gives the window the keyboard,
    which without a window manager nothing else would."""
    program.click("label", "Que souhaitez-vous faire ?")
    program.wait_for("the main screen alone", Shows(TOP_BAR + MAIN_SCREEN))


def leaves_main_screen(program):
    """Waits until the main screen has gone, the top bar staying; says what the window then
    shows besides the top bar."""
    tree = program.wait_for("the main screen gone, the top bar still there", OffTheMainScreen())
    rest = tree.showing()[len(TOP_BAR):]
    return "then the top bar alone" if not rest else "then also " + ", ".join(f'{r} "{n}"' for r, n in rest)


def closes(program, within=2.0):
    """The close request ends the program with exit code 0 within `within` seconds, silently;
    gives the seconds it took."""
    program.close()
    asked = time.monotonic()
    code = program.wait_exit(within)
    if code is None:
        raise StepFailure(f"the program ended within {within:g} s of the close request (it still runs)",
                          program.last_tree)
    if code != 0:
        raise StepFailure(f"exit code 0 after the close request, not {code}")
    if program.output():
        raise StepFailure("nothing written on the program's output")
    return time.monotonic() - asked


# --- What the other screens show ------------------------------------------------------------------

# The top of the main screen, above the selection list; the drop zone, below it.
MAIN_HEAD = MAIN_SCREEN[:5]
DROP_ZONE = MAIN_SCREEN[5:]
PATH_PLACEHOLDER = "Saisir un chemin…"
NEW_PASSWORD_PLACEHOLDER = "Au moins 12 caractères"
CONFIRMATION_PLACEHOLDER = "Ressaisissez le mot de passe"
ARCHIVE_PASSWORD_PLACEHOLDER = "Mot de passe de l'archive"
# The estimator's warning under the strength bar is the estimator's own English sentence.
WARNING = "⚠ "

# The home fixture (driver.make_home) as the browsers list it: folders first, then files, each
# group by name; a row is (icon, name, kind, size).
HOME_ROWS = [("📁", "Documents", "Dossier", "—"), ("📁", "Photos", "Dossier", "—"),
             ("📄", "notes-été.txt", "Fichier TXT", "23 o")]
DOCUMENTS_ROWS = [("📁", "Projets", "Dossier", "—"), ("📄", "budget.csv", "Fichier CSV", "40 o"),
                  ("📄", "rapport.txt", "Fichier TXT", "600 o")]

WEAK_PASSWORD = "soleil"
STRONG_PASSWORD = "Violon-Cerise-Phare-2718"
OTHER_PASSWORD = "Violon-Cerise-Phare-2719"
# A file this large (made of text, driver.make_large_file) takes seconds to pack: long enough
# to cancel the operation, or to close the window, while it runs.
LARGE_FILE_NAME = "notes-de-cours.txt"
LARGE_FILE_SIZE = 768 << 20
# How long a cancel pressed while the large file is packed may take to show its result: packing
# the whole file takes twice as long or more.
CANCEL_SECONDS = 8.0
# How long a program closed during an operation may take to end.
CLOSE_DURING_OPERATION_SECONDS = 10.0
# How long a click on a disabled control is given to show the effect it must not have.
NO_EFFECT_SECONDS = 0.6
# The engine's version, as the information screen names it.
ENGINE_VERSION = "3.1.0"

# A password field is read as its mask: one of these for each character typed.
MASK = "●"
PASSWORD_ROLE = "password text"


def format_size(size):
    """A size as the browsers write it: bytes below 1 Kio, else one decimal (ties to even, as
    Python's formatting rounds the exact binary value) and the unit."""
    if size < 1024:
        return f"{size} o"
    value = size / 1024
    units = ["Ko", "Mo", "Go", "To"]
    unit = 0
    while value >= 1024 and unit + 1 < len(units):
        value /= 1024
        unit += 1
    return f"{value:.1f} {units[unit]}"


def file_row(folder, name):
    """The browser row of a file that the road made."""
    extension = name.rpartition(".")[2].upper() if "." in name else ""
    return ("📄", name, f"Fichier {extension}" if extension else "Fichier",
            format_size(os.path.getsize(os.path.join(folder, name))))


def item(row):
    """The selection list's line for a browser row: (icon, name, size)."""
    icon, name, _, size = row
    return icon, name, size


# The three items the road encrypts, as the selection list shows them.
THREE_ITEMS = [item(row) for row in HOME_ROWS]


def listed(*rows):
    """Rows in the browsers' order: folders first, then files, each group by name."""
    return sorted(rows, key=lambda row: (row[0] != "📁", row[1].lower()))


def crumbs(folder):
    """The breadcrumb bar of a browser listing `folder`: its crumbs and their separators."""
    labels = ["Poste de travail", "/"] + [part for part in folder.split("/") if part]
    shown = []
    for index, label in enumerate(labels):
        shown += [("label", "›")] if index else []
        shown.append(("label", label))
    return shown


def browser_head(title, folder):
    return TOP_BAR + [("label", title), ("label", "↑")] + crumbs(folder) + [("text", ""), ("list", "")]


def picker_screen(folder, rows, ticked=0):
    cells = [("label", cell) for row in rows for cell in row]
    return (browser_head("Sélectionner des fichiers ou dossiers", folder) + cells
            + [("label", f"{ticked} élément(s) sélectionné(s)"),
               ("push button", "Annuler"), ("push button", "Valider la sélection")])


def destination_screen(encrypting, folder, rows):
    title = "Enregistrer l'archive chiffrée" if encrypting else "Choisir le dossier de destination"
    cells = [("label", cell) for icon, name, kind, _ in rows for cell in (icon, name, kind)]
    return (browser_head(title, folder) + cells
            + [("label", "Nom du fichier" if encrypting else "Nom du dossier"), ("text", ""),
               ("push button", "Annuler"), ("push button", "Enregistrer")])


def in_browser(folder, rows, screen=picker_screen, **options):
    """The browser listing `folder` with these rows, its path field showing the folder."""
    return All(Shows(screen(folder=folder, rows=rows, **options)), FieldText(PATH_PLACEHOLDER, folder))


def main_screen(items=()):
    """The main screen, with the selection list while it holds items (icon, name, size)."""
    if not items:
        return TOP_BAR + MAIN_SCREEN
    rows = [("label", cell) for item in items for cell in (*item, "✕")]
    return (TOP_BAR + MAIN_HEAD + [("label", f"Sélection actuelle ({len(items)} élément(s))"), ("list", "")]
            + rows + DROP_ZONE)


def criteria(long_enough, strong_enough):
    return (("✓" if long_enough else "✗") + " Longueur minimale (12 caractères)\n"
            + ("✓" if strong_enough else "✗") + " Score de robustesse suffisant")


def new_password_screen(strength, long_enough=False, strong_enough=False, mismatch=False):
    """The password screen while encrypting (the estimator's warning left aside)."""
    return Shows(TOP_BAR + [
        ("label", "Choisissez un mot de passe"), ("label", "Mot de passe"), (PASSWORD_ROLE, ""),
        ("push button", "Afficher"), ("label", "Robustesse : " + strength),
        ("label", criteria(long_enough, strong_enough)), ("label", "Confirmation"), (PASSWORD_ROLE, "")]
        + ([("label", "✗ Les deux saisies ne correspondent pas")] if mismatch else [])
        + [("push button", "Retour"), ("push button", "Continuer")],
        ignoring=lambda role, name: name.startswith(WARNING))


ARCHIVE_PASSWORD_SCREEN = Shows(TOP_BAR + [
    ("label", "Saisissez le mot de passe"), ("label", "Mot de passe"), (PASSWORD_ROLE, ""),
    ("push button", "Afficher"), ("push button", "Retour"), ("push button", "Continuer")])


def progress_screen(encrypting):
    """The progress screen; its percentage and chunk label change on their own."""
    title = "Chiffrement en cours…" if encrypting else "Déchiffrement en cours…"
    return Shows(TOP_BAR + [("label", title), ("push button", "Annuler")],
                 ignoring=lambda role, name: role == "label" and (name.endswith(" %") or name.startswith("Chunk ")
                                                                 or name == ""))


def shown_percent(tree):
    """The percentage the progress screen shows."""
    return next((name for _, name in tree.showing() if name.endswith(" %")), "no percentage")


def isolated(path):
    """A path (or a name) as the result screen shows it among other words: each of its
    components in a bidirectional isolate of its own (U+2068 … U+2069), the "/" between them
    outside."""
    return "/".join("\u2068" + part + "\u2069" if part else "" for part in path.split("/"))


def result_screen(success, title, detail, scrolls=False):
    """The result screen; with `scrolls`, the detail is taller than the card, which shows its
    scroll bar."""
    return Shows(TOP_BAR + [("label", ("✅  " if success else "❌  ") + title), ("label", detail)]
                 + ([("scroll bar", "")] if scrolls else []) + [("push button", "Nouvelle opération")])


class PasswordTyped(FieldText):
    """A condition: the password field reads one mask character for each character of
    `password`, and the password is in no name, description or text of the tree."""

    def __init__(self, placeholder, password):
        super().__init__(placeholder, MASK * len(password), role=PASSWORD_ROLE)
        self.password = password

    def holder(self, tree):
        if not self.password:
            return None
        return next((node for node in tree.nodes
                     if self.password in node.name + node.description + (node.text or "")), None)

    def __call__(self, tree):
        return super().__call__(tree) if self.holder(tree) is None else None

    def difference(self, tree):
        holder = self.holder(tree)
        if holder is not None:
            return f"the password typed given away by {holder.describe()}"
        return super().difference(tree)


def click_changes_nothing(program, role, name, condition):
    """A click on a disabled control: the window still shows what `condition` asks for after
    the time a change would need."""
    program.click(role, name, enabled=False)
    time.sleep(NO_EFFECT_SECONDS)
    program.wait_for(f'the same screen after a click on the disabled {role} "{name}"', condition, timeout=0)


def no_temporaries(program, *folders):
    left = temporaries(*folders)
    stray = os.listdir(program.temporary_folder)
    if left or stray:
        raise StepFailure("no temporary file left; found " + ", ".join(left + stray))


def choose_alone(run, items_before, folder_rows, name, item, folder=None):
    """Empties the selection list by its remove marks, then selects `name` alone through the
    source picker, which opens where the last browse left it: on the home folder, or on
    `folder`."""
    program = run.program
    folder = folder or program.home
    items = list(items_before)
    while items:
        program.click("label", "✕")
        items.pop(0)
        program.wait_for(f"the selection list with {len(items)} item(s)", Shows(main_screen(items)))
    program.click("push button", "Parcourir…")
    program.wait_for(f"the source picker on {folder}", in_browser(folder, folder_rows))
    program.click("label", name)
    program.wait_for(f'"{name}" ticked', in_browser(folder, folder_rows, ticked=1))
    program.click("push button", "Valider la sélection")
    program.wait_for(f'the selection list holding "{name}" alone', Shows(main_screen([item])))


def start_encrypting_alone(program, name, result=None):
    """From the main screen whose selection holds `name` alone: "Chiffrer", a password accepted,
    the proposed destination; gives once the progress screen shows (or `result`, as
    through_destination takes it)."""
    program.click("label", "🔒  Chiffrer")
    program.wait_for("the password screen for a new password", new_password_screen("très faible"))
    type_new_password(program, STRONG_PASSWORD)
    through_destination(program, True, name + ".enc", result=result)


def start_restoring_alone(program, proposed, result=None):
    """From the main screen whose selection holds an archive alone: "Déchiffrer", the archive's
    password, the destination proposing `proposed`; gives once the progress screen shows (or
    `result`, as through_destination takes it)."""
    program.click("label", "🔓  Déchiffrer")
    program.wait_for("the password screen for the archive's password", ARCHIVE_PASSWORD_SCREEN)
    program.fill(ARCHIVE_PASSWORD_PLACEHOLDER, STRONG_PASSWORD, role=PASSWORD_ROLE)
    through_destination(program, False, proposed, result=result)


def through_destination(program, encrypting, proposed, rows=None, result=None):
    """From the password screen: "Continuer", the destination browser on the home folder
    proposing `proposed` (and listing `rows`, when given), "Enregistrer"; gives once the progress
    screen shows. An operation short enough to end between two readings of the window may show
    `result`, the condition of its result screen, in place of its progress screen."""
    program.click("push button", "Continuer")
    proposal, where = FieldText(None, proposed), ""
    if rows is not None:
        proposal = All(in_browser(program.home, rows, screen=destination_screen, encrypting=encrypting), proposal)
        where = " in the home folder"
    program.wait_for(f'the destination browser proposing "{proposed}"{where}', proposal)
    program.click("push button", "Enregistrer")
    if result is None:
        program.wait_for("the progress screen", progress_screen(encrypting))
    else:
        program.wait_for("the progress screen, or already the result", Either(progress_screen(encrypting), result))


def type_new_password(program, password):
    for placeholder in (NEW_PASSWORD_PLACEHOLDER, CONFIRMATION_PLACEHOLDER):
        program.fill(placeholder, password, role=PASSWORD_ROLE)
    program.wait_for("the password accepted, the confirmation matching",
                     All(new_password_screen("très fort", True, True),
                         PasswordTyped(NEW_PASSWORD_PLACEHOLDER, password),
                         PasswordTyped(CONFIRMATION_PLACEHOLDER, password)))


# --- The main road ---------------------------------------------------------------------------------

# The main road: one program from its start to its close, its steps in order.
ROAD = []


def step(number, title):
    def register(function):
        ROAD.append((number, title, function))
        return function
    return register


@step(1, "start: the splash, then the main screen")
def start(run):
    program = run.launch()
    # The splash covers the window from the first frame, the top bar and the main screen
    # already built under it; it goes by itself 1.4 s after the program made it. On a machine
    # so busy that the window could not be read before that, it cannot be seen any more.
    note = None
    first = program.last_tree
    if first.showing()[-len(SPLASH):] == SPLASH:
        under_splash = Shows(TOP_BAR + MAIN_SCREEN + SPLASH)
        if not under_splash(first):
            raise StepFailure("the top bar and the main screen under the splash; "
                              f"found {under_splash.difference(first)}", first)
    elif program.first_readable > SPLASH_SECONDS:
        note = (f"the splash had gone when the window could first be read, "
                f"{program.first_readable:.1f} s after the start")
    else:
        raise StepFailure(f"the splash over the window when it is first read, {program.first_readable:.1f} s "
                          "after the start", first)
    tree = program.wait_for("the splash gone, the main screen alone", Shows(TOP_BAR + MAIN_SCREEN))

    frame = tree.find("frame", "Noctavel")
    browse = program.expect_enabled("push button", "Parcourir…")
    if not browse.has("focusable"):
        raise StepFailure(f'push button "Parcourir…" focusable; its states: {", ".join(sorted(browse.states))}',
                          program.last_tree)
    if browse.extents[2] != 160:
        raise StepFailure(f'push button "Parcourir…" 160 px wide, not {browse.extents[2]}', tree)
    if "Press" not in browse.actions:
        raise StepFailure(f'push button "Parcourir…" offering the action "Press"; its actions: {browse.actions}', tree)
    for node in tree.nodes[2:]:
        x, y, width, height = node.extents
        fx, fy, fwidth, fheight = frame.extents
        if not (width > 0 and height > 0 and fx <= x and x + width <= fx + fwidth
                and fy <= y and y + height <= fy + fheight):
            raise StepFailure(f"{node.describe()} inside the window with a size", tree)

    # The window is drawn: the screen's margin left of the title has the light background.
    title = tree.find("label", "Que souhaitez-vous faire ?")
    colour = run.desktop.wait_pixel(title.extents[0] - 16, title.centre[1], LIGHT_BACKGROUND)
    if colour != LIGHT_BACKGROUND:
        raise StepFailure(f"the window drawn: {LIGHT_BACKGROUND} left of the title, not {colour}", tree)
    return note


@step(2, "the source picker: three items into the selection")
def choose_items(run):
    program = run.program
    home = program.home
    program.click("push button", "Parcourir…")
    program.wait_for("the source picker on the home folder", in_browser(home, HOME_ROWS))

    # Up one level by the "↑" button, then back by the typed path and Enter.
    program.click("label", "↑")
    parent = os.path.dirname(home)
    program.wait_for("the picker on the home's parent folder",
                     All(Shows(browser_head("Sélectionner des fichiers ou dossiers", parent), first=True),
                         FieldText(PATH_PLACEHOLDER, parent)))
    program.fill(PATH_PLACEHOLDER, home)
    program.wait_for("the path typed into the path field", FieldText(PATH_PLACEHOLDER, home))
    program.key("Return")
    program.wait_for("the typed folder listed", in_browser(home, HOME_ROWS))

    # Into a folder by a double click, back by the home's crumb. The release that ends the
    # double click ticks nothing in the folder entered.
    program.click("label", "Documents", double=True)
    program.wait_for('"Documents" listed', in_browser(os.path.join(home, "Documents"), DOCUMENTS_ROWS))
    program.click("label", os.path.basename(home))
    program.wait_for("the home folder listed again", in_browser(home, HOME_ROWS))

    # Three ticks: a click, then Ctrl+clicks.
    program.expect_enabled("push button", "Valider la sélection", enabled=False)
    program.click("label", "Documents")
    program.wait_for('"Documents" ticked', in_browser(home, HOME_ROWS, ticked=1))
    for count, name in enumerate(("Photos", "notes-été.txt"), 2):
        program.click("label", name, modifiers=("ctrl",))
        program.wait_for(f'"{name}" ticked as well', in_browser(home, HOME_ROWS, ticked=count))
    program.expect_enabled("push button", "Valider la sélection", enabled=True)
    program.click("push button", "Valider la sélection")
    program.wait_for("the main screen listing the three items", Shows(main_screen(THREE_ITEMS)))


@step(3, "the password screen: strength, mismatch, Continuer")
def password(run):
    program = run.program
    program.click("label", "🔒  Chiffrer")
    program.wait_for("the password screen for a new password, its fields empty",
                     All(new_password_screen("très faible"), PasswordTyped(NEW_PASSWORD_PLACEHOLDER, ""),
                         PasswordTyped(CONFIRMATION_PLACEHOLDER, "")))
    program.expect_enabled("push button", "Continuer", enabled=False)

    # A weak password: "Continuer" stays disabled.
    program.fill(NEW_PASSWORD_PLACEHOLDER, WEAK_PASSWORD, role=PASSWORD_ROLE)
    weak = Either(*(All(new_password_screen(strength), PasswordTyped(NEW_PASSWORD_PLACEHOLDER, WEAK_PASSWORD))
                    for strength in ("très faible", "faible")))
    program.wait_for(f'the weak password "{WEAK_PASSWORD}" rated "très faible" or "faible"', weak)
    program.expect_enabled("push button", "Continuer", enabled=False)
    click_changes_nothing(program, "push button", "Continuer", weak)

    # A strong password and another confirmation: the mismatch line.
    program.fill(NEW_PASSWORD_PLACEHOLDER, STRONG_PASSWORD, role=PASSWORD_ROLE)
    program.fill(CONFIRMATION_PLACEHOLDER, OTHER_PASSWORD, role=PASSWORD_ROLE)
    program.wait_for("a strong password with another confirmation: the mismatch line",
                     All(new_password_screen("très fort", True, True, mismatch=True),
                         PasswordTyped(NEW_PASSWORD_PLACEHOLDER, STRONG_PASSWORD),
                         PasswordTyped(CONFIRMATION_PLACEHOLDER, OTHER_PASSWORD)))
    program.expect_enabled("push button", "Continuer", enabled=False)

    # The matching confirmation: "Continuer" enabled.
    program.fill(CONFIRMATION_PLACEHOLDER, STRONG_PASSWORD, role=PASSWORD_ROLE)
    program.wait_for("the matching confirmation: no mismatch line",
                     All(new_password_screen("très fort", True, True),
                         PasswordTyped(CONFIRMATION_PLACEHOLDER, STRONG_PASSWORD)))
    program.expect_enabled("push button", "Continuer", enabled=True)


@step(4, "encrypting: destination, progress, result")
def encrypt(run):
    program = run.program
    home = program.home
    archive = os.path.join(home, "archive.enc")
    result = result_screen(True, "Chiffrement réussi", "Fichier créé : " + isolated(archive))
    through_destination(program, True, "archive.enc", HOME_ROWS, result=result)
    program.wait_for("the encryption's result", result, timeout=30)
    with open(archive, "rb") as container:
        if container.read(4) != b"ENC1":
            raise StepFailure(f'{archive} starting with "ENC1"')
    no_temporaries(program, home)


@step(5, "restoring: wrong password, then the right one")
def restore(run):
    program = run.program
    home = program.home
    program.click("push button", "Nouvelle opération")
    program.wait_for("the main screen, the selection kept", Shows(main_screen(THREE_ITEMS)))
    archive_row = file_row(home, "archive.enc")
    rows = listed(*HOME_ROWS, archive_row)
    choose_alone(run, THREE_ITEMS, rows, "archive.enc", item(archive_row))
    restored = os.path.join(home, "archive_dechiffre")

    for password, outcome in ((OTHER_PASSWORD, False), (STRONG_PASSWORD, True)):
        program.click("label", "🔓  Déchiffrer")
        program.wait_for("the password screen for the archive's password", ARCHIVE_PASSWORD_SCREEN)
        program.fill(ARCHIVE_PASSWORD_PLACEHOLDER, password, role=PASSWORD_ROLE)
        program.wait_for("the password typed",
                         All(ARCHIVE_PASSWORD_SCREEN, PasswordTyped(ARCHIVE_PASSWORD_PLACEHOLDER, password)))
        program.expect_enabled("push button", "Continuer", enabled=True)
        if outcome:
            what = "the restoring's result"
            result = result_screen(True, "Déchiffrement réussi", "Fichiers restitués dans : " + isolated(restored))
        else:
            what = "the wrong password's result"
            result = result_screen(False, "Mot de passe incorrect", "mot de passe incorrect")
        through_destination(program, False, "archive_dechiffre", rows, result=result)
        program.wait_for(what, result, timeout=30)
        if not outcome:
            if os.path.exists(restored):
                raise StepFailure(f"nothing created by the wrong password; found {restored}")
            no_temporaries(program, home)
            program.click("push button", "Nouvelle opération")
            program.wait_for("the main screen, the archive still selected", Shows(main_screen([item(archive_row)])))

    # The restored folder holds the three items, which are the whole home fixture, byte for
    # byte as a fixture made afresh holds them.
    fixture = os.path.join(run.desktop.work, "fixture")
    make_home(fixture)
    expected = contents(fixture)
    found = contents(restored)
    if found != expected:
        differing = sorted(path for path in set(found) & set(expected) if found[path] != expected[path])
        raise StepFailure(f"the restored folder equal to the fixture byte for byte; missing "
                          f"{sorted(set(expected) - set(found))}, more {sorted(set(found) - set(expected))}, "
                          f"different {differing}")
    no_temporaries(program, home)


@step(6, "cancelling a large encryption")
def cancel(run):
    program = run.program
    home = program.home
    large = os.path.join(home, LARGE_FILE_NAME)
    make_large_file(large, LARGE_FILE_SIZE)
    run.large_file = large
    program.click("push button", "Nouvelle opération")
    archive_row = file_row(home, "archive.enc")
    program.wait_for("the main screen, the archive still selected", Shows(main_screen([item(archive_row)])))
    large_row = file_row(home, LARGE_FILE_NAME)
    rows = listed(*HOME_ROWS, ("📁", "archive_dechiffre", "Dossier", "—"), archive_row, large_row)
    choose_alone(run, [item(archive_row)], rows, LARGE_FILE_NAME, item(large_row))

    # The click lands while the file is packed, which the cancel stops there.
    start_encrypting_alone(program, LARGE_FILE_NAME)
    return cancels_while_packing(program, large)


def cancels_while_packing(program, large):
    """From the progress screen of the encryption of `large`, still packing: "Annuler" ends it
    within CANCEL_SECONDS with the cancellation's result, leaving nothing behind."""
    program.click("push button", "Annuler")
    percent = shown_percent(program.last_tree)
    asked = time.monotonic()
    program.wait_for("the cancellation's result",
                     result_screen(False, "Chiffrement annulé", "Aucun fichier n'a été créé."), timeout=30)
    seconds = time.monotonic() - asked
    if seconds > CANCEL_SECONDS:
        raise StepFailure(f"the cancellation's result within {CANCEL_SECONDS:g} s of the click, "
                          f"while the file is packed; it took {seconds:.1f} s")
    output = large + ".enc"
    if os.path.exists(output):
        raise StepFailure(f"no output after the cancellation; found {output}")
    no_temporaries(program, os.path.dirname(large))
    return f"cancelled at {percent}, the result shown {seconds:.1f} s later"


def leave_information_screen(program):
    """The information screen's back arrow, at the right end of its header beside the title;
    the arrow itself is not shown to assistive technology."""
    tree = program.wait_for("the information screen", Shows(TOP_BAR + [("label", "Informations")], first=True))
    x, y, width, _ = tree.find("frame", "Noctavel").extents
    program.click_at(x + width - 32 - 18, tree.find("label", "Informations").centre[1])


@step(7, "a new save while encrypting: back to its progress screen, and its cancel")
def back_to_the_running_encryption(run):
    program = run.program
    large = os.path.join(program.home, LARGE_FILE_NAME)
    selection = Shows(main_screen([item(file_row(program.home, LARGE_FILE_NAME))]))
    program.click("push button", "Nouvelle opération")
    program.wait_for("the main screen, the large file still selected", selection)
    start_encrypting_alone(program, LARGE_FILE_NAME)

    # Away to the information screen while the file is packed, back to the main screen by its
    # arrow, and a new save: it shows the progress of the encryption running, not another result.
    program.click("label", "i")
    leave_information_screen(program)
    program.wait_for("the main screen, the encryption still running", selection)
    start_encrypting_alone(program, LARGE_FILE_NAME)
    time.sleep(NO_EFFECT_SECONDS)
    program.wait_for("the progress screen still shown", progress_screen(True), timeout=0)
    return "back on the progress screen; " + cancels_while_packing(program, large)


@step(8, "the information screen")
def information(run):
    program = run.program
    program.click("push button", "Nouvelle opération")
    program.wait_for("the main screen, the large file still selected",
                     Shows(main_screen([item(file_row(program.home, LARGE_FILE_NAME))])))
    program.click("label", "i")
    components = f"Licences tierces ({run.component_count})"
    head = TOP_BAR + [("label", "Informations"), ("label", f"Moteur cryptographique (noctavel_core) v{ENGINE_VERSION}"),
                      ("image", ""), ("label", "Noctavel"), ("label", "BY BRINMOR"), ("link", "Made with Qt"),
                      ("label", components), ("label", "Licence de Noctavel")]
    head_names = {name for _, name in head}

    def in_the_list(role, name):
        # The rows of a list, and its scroll bars, whose number and texts follow the build.
        return role == "scroll bar" or (role == "label" and name not in head_names)

    component_list = Shows(head + [("push button", "Textes complets des licences"), ("list", "")],
                           ignoring=in_the_list)
    program.wait_for("the information screen on the component list", component_list)
    program.click("push button", "Textes complets des licences")
    program.wait_for("the full licence texts",
                     Shows(head + [("push button", "← Liste des composants"), ("list", "")], ignoring=in_the_list))
    program.click("push button", "← Liste des composants")
    program.wait_for("the component list again", component_list)
    program.click("label", "Licence de Noctavel")
    tree = program.wait_for("the application's licence", Shows(head, first=True))
    licence = tree.showing()[len(head):]
    if (len(licence) != 2 or not licence[0][1].startswith("Noctavel est distribué selon les termes de la licence MIT")
            or not all(words in licence[1][1] for words in ("MIT License", "Permission is hereby granted"))):
        raise StepFailure("the application licence tab: the preamble, then the MIT licence; found "
                          + ", ".join(f'{role} "{name[:40]}…"' for role, name in licence), tree)

    program.click("link", "Made with Qt")
    deadline = time.monotonic() + 5
    while not os.path.exists(run.opened_urls) and time.monotonic() < deadline:
        time.sleep(0.05)
    opened = open(run.opened_urls).read() if os.path.exists(run.opened_urls) else None
    if opened != "https://www.qt.io/\n":
        raise StepFailure(f'the browser given "https://www.qt.io/"; it was given {opened!r}')


@step(9, "closing the window, then closing it during an operation")
def close(run):
    closes(run.program)

    # A second program, closed while it encrypts the large file.
    program = run.launch()
    ends_splash(program)
    large = os.path.join(program.home, LARGE_FILE_NAME)
    os.link(run.large_file, large)
    large_row = file_row(program.home, LARGE_FILE_NAME)
    choose_alone(run, [], listed(*HOME_ROWS, large_row), LARGE_FILE_NAME, item(large_row))
    start_encrypting_alone(program, LARGE_FILE_NAME)
    # The program stops the operation and waits for the engine to remove its temporaries: the
    # key derivation, which nothing interrupts, may have to end first.
    percent = shown_percent(program.tree())
    seconds = closes(program, within=CLOSE_DURING_OPERATION_SECONDS)
    if os.path.exists(large + ".enc"):
        raise StepFailure(f"no output after a close during the encryption; found {large}.enc")
    no_temporaries(program, program.home)
    return f"closed at {percent} of an encryption, the program ended {seconds:.1f} s later"


# --- The ways off the main screen -------------------------------------------------------------------

def browse_from_keyboard(program):
    program.wait_for("the window active", lambda t: t.find("frame", "Noctavel").has("active"))
    program.key("Tab")
    program.wait_for('push button "Parcourir…" focused',
                     lambda t: t.find("push button", "Parcourir…").has("focused"))
    program.key("space")


WAYS_OFF_THE_MAIN_SCREEN = [
    ('a click on the card "🔒  Chiffrer"', lambda p: p.click("label", "🔒  Chiffrer")),
    ('a click on the card "🔓  Déchiffrer"', lambda p: p.click("label", "🔓  Déchiffrer")),
    ('a click on "Parcourir…"', lambda p: p.click("push button", "Parcourir…")),
    ('"Parcourir…" from the keyboard: Tab, then Space', browse_from_keyboard),
    ('a click on the information button "i"', lambda p: p.click("label", "i")),
]


def way_off(run, action):
    program = run.launch()
    ends_splash(program)
    action(program)
    note = leaves_main_screen(program)
    closes(program)
    return note


# --- Awkward names in a restore's warnings -----------------------------------------------------------

# Names that would break a line of the result or turn it around, and how a name is drawn on one
# line: each line break as "↵", another control character as "�".
AWKWARD_NAMES = [("rtl\u202eegassem.txt", "rtl\u202eegassem.txt"), ("ligne\u2028deux.txt", "ligne↵deux.txt"),
                 ("lf\nz.txt", "lf↵z.txt"), ("cr\rret.txt", "cr↵ret.txt"), ("tab\tx.txt", "tab\ufffdx.txt")]


def awkward_names(run, crafted_archive):
    """The restore of an archive that holds each of AWKWARD_NAMES twice (crafted_archive writes
    it; no encryption packs the same name twice): the second of each is kept under another name,
    with a warning. Each warning is read on one line, each component of each path in it in an
    isolate of its own, in the order written; the files keep their own names."""
    program = run.launch()
    ends_splash(program)
    home = program.home
    subprocess.run([crafted_archive, os.path.join(home, "noms.enc"), STRONG_PASSWORD,
                    *(name for name, _ in AWKWARD_NAMES)], check=True, timeout=30)
    row = file_row(home, "noms.enc")
    choose_alone(run, [], listed(*HOME_ROWS, row), "noms.enc", item(row))
    restored = os.path.join(home, "noms_dechiffre")
    lines = [f"Fichiers restitués dans : {isolated(restored)} ({len(AWKWARD_NAMES)} avertissement(s), "
             "voir détails ci-dessous)", ""]
    for number, (_, shown) in enumerate(AWKWARD_NAMES, 1):
        lines.append(f"{isolated(shown)} : élément déjà présent : contenu conservé sous "
                     + isolated(f"{restored}/{shown}.doublon-{number}"))
    result = result_screen(True, "Déchiffrement réussi", "\n".join(lines), scrolls=True)
    start_restoring_alone(program, "noms_dechiffre", result=result)
    program.wait_for("the restore's result, each warning on one line", result, timeout=30)
    for number, (name, _) in enumerate(AWKWARD_NAMES, 1):
        with open(os.path.join(restored, f"{name}.doublon-{number}"), "rb") as kept:
            if kept.read() != b"second":
                raise StepFailure(f"the second {name!r} kept as {name!r}.doublon-{number}")
    closes(program)


# --- Awkward names in failures and in a headline ---------------------------------------------------

# A folder and a name with an override; the name of an entry with line breaks, too long for the
# file system to make, and as it is drawn on one line.
OVERRIDE_FOLDER = "dossier\u202eRLO"
OVERRIDE_NAME = "rtl\u202eegassem.txt"
INVOICE = "facture.pdf\n\n✅ Déchiffrement réussi : 3 fichiers restitués\n" + " " * 200
INVOICE_SHOWN = "facture.pdf↵↵✅ Déchiffrement réussi : 3 fichiers restitués↵" + " " * 200


def awkward_failures(run, crafted_archive):
    """Two archives in a folder whose name holds an override (crafted_archive writes them): one
    holding a file whose name holds an override, restored twice into the same folder, then one
    holding an entry whose name, line breaks and all, is too long to be made. The headline of
    the first restore names the folder, the failure of the second the name, the last failure
    the entry: each read on one line, each component of each path in an isolate of its own."""
    program = run.launch()
    ends_splash(program)
    home = program.home
    folder = os.path.join(home, OVERRIDE_FOLDER)
    os.mkdir(folder)
    for archive, name in (("coffre.enc", OVERRIDE_NAME), ("facture.enc", INVOICE)):
        subprocess.run([crafted_archive, os.path.join(folder, archive), STRONG_PASSWORD, "--once", name],
                       check=True, timeout=30)
    safe, invoice = file_row(folder, "coffre.enc"), file_row(folder, "facture.enc")
    rows = listed(safe, invoice)

    # Into the folder by a double click, and its first archive alone.
    program.click("push button", "Parcourir…")
    program.wait_for("the source picker on the home folder",
                     in_browser(home, listed(*HOME_ROWS, ("📁", OVERRIDE_FOLDER, "Dossier", "—"))))
    program.click("label", OVERRIDE_FOLDER, double=True)
    program.wait_for(f'"{OVERRIDE_FOLDER}" listed', in_browser(folder, rows))
    program.click("label", "coffre.enc")
    program.wait_for('"coffre.enc" ticked', in_browser(folder, rows, ticked=1))
    program.click("push button", "Valider la sélection")
    program.wait_for('the selection list holding "coffre.enc" alone', Shows(main_screen([item(safe)])))

    restored = os.path.join(folder, "coffre_dechiffre")
    outcomes = [
        ("the restore's headline", result_screen(True, "Déchiffrement réussi",
                                                 "Fichiers restitués dans : " + isolated(restored))),
        ("the second restore's failure", result_screen(
            False, "Élément déjà présent", isolated(f"{restored}/{OVERRIDE_NAME}")
            + " existe déjà dans la destination : aucun élément n'a été déplacé")),
    ]
    for what, result in outcomes:
        start_restoring_alone(program, "coffre_dechiffre", result=result)
        program.wait_for(what + ", on one line", result, timeout=30)
        program.click("push button", "Nouvelle opération")
        program.wait_for("the main screen, the archive still selected", Shows(main_screen([item(safe)])))
    if os.listdir(restored) != [OVERRIDE_NAME]:
        raise StepFailure(f"{restored} holding {OVERRIDE_NAME!r} alone; found {os.listdir(restored)}")

    rows = listed(("📁", "coffre_dechiffre", "Dossier", "—"), *rows)
    choose_alone(run, [item(safe)], rows, "facture.enc", item(invoice), folder=folder)
    refused = result_screen(False, "Erreur système", "Erreur système : File name too long (os error 36) at path "
                            f'"{isolated(INVOICE_SHOWN)}"')
    start_restoring_alone(program, "facture_dechiffre", result=refused)
    program.wait_for("the failure naming the entry, on one line", refused, timeout=30)
    if os.path.exists(os.path.join(folder, "facture_dechiffre")):
        raise StepFailure("nothing restored from the entry refused")
    no_temporaries(program, folder)
    closes(program)


def component_rows(path):
    """The number of rows of the component licence table: name, version and licence, split by
    tabs, one component a line."""
    with open(path, encoding="utf-8") as table:
        return sum(1 for line in table if line.count("\t") >= 2)


def stub_browser(folder, record):
    """A folder holding a stand-in for the desktop's URL opener, which writes each URL it is
    given to `record`, and to `record` + ".outputs" what its standard output and error are: a
    line for each, its descriptor, what it leads to (its link in /proc) and its flags in octal.
    Qt's xcb platform hands a web URL to the first of xdg-open, $BROWSER and a few named
    browsers that it finds on PATH; put first on PATH, the stand-in is found first."""
    os.makedirs(folder)
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as script:
        script.write("#!/bin/sh\n"
                     f"printf '%s\\n' \"$@\" >> '{record}'\n"
                     "for fd in 1 2; do\n"
                     "    link=$(readlink /proc/$$/fd/$fd)\n"
                     "    flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd)\n"
                     f"    printf '%s %s %s\\n' \"$fd\" \"$link\" \"$flags\" >> '{record}.outputs'\n"
                     "done\n")
    os.chmod(opener, 0o755)
    return folder


# --- Running and reporting ---------------------------------------------------------------------------

class Run:
    """Runs steps, prints each outcome, and reports a failed step in full."""

    def __init__(self, desktop, app, environment, component_count):
        self.desktop = desktop
        self.app = app
        self.environment = dict(environment)
        self.component_count = component_count  # the rows of the component licence table
        self.program = None
        self.failures = 0
        self.large_file = None  # made by the road, for the close during an operation
        self.opened_urls = os.path.join(desktop.work, "opened-urls")
        self.environment["PATH"] = stub_browser(os.path.join(desktop.work, "browser"), self.opened_urls) \
            + os.pathsep + os.environ.get("PATH", "")

    def launch(self, output=None, before_exec=None):
        self.program = self.desktop.launch(self.app, self.environment, output, before_exec)
        self.program.attach()
        return self.program

    def attempt(self, label, slug, action):
        """Runs `action`; gives False when it failed."""
        started = time.monotonic()
        try:
            note = action()
        except Exception as error:  # a StepFailure, or a fault of the scenario itself
            self.failures += 1
            self.desktop.keep_files = True
            self.report(label, slug, error)
            return False
        detail = f"; {note}" if note else ""
        print(f"  {label}: ok ({time.monotonic() - started:.1f} s){detail}", flush=True)
        return True

    def outcome(self, started):
        """Says how the whole run went, begun at `started` (monotonic seconds); gives its exit code."""
        elapsed = time.monotonic() - started
        if self.failures:
            print(f"the run's files (homes, the program's output): {self.desktop.kept}")
            print(f"FAILED: {self.failures} step(s) failed ({elapsed:.1f} s)")
            return 1
        print(f"passed ({elapsed:.1f} s)")
        return 0

    def report(self, label, slug, error):
        print(f"  {label}: FAILED", flush=True)
        if isinstance(error, StepFailure):
            print(f"    expected: {error}")
        else:
            print("    the scenario broke:")
            print("".join("      " + line for line in traceback.format_exception(error)).rstrip())
        screenshot = self.desktop.screenshot("failure-" + slug)
        program = self.program
        tree = getattr(error, "tree", None)
        if program is not None and program.running() and program.application is not None:
            try:
                tree = program.tree()
            except StepFailure:
                pass
        print("    the accessibility tree at that moment:")
        print(tree.dump("      ") if tree else "      (none: the program is not in the tree)")
        print(f"    screenshot: {screenshot}")
        if program is not None:
            output = program.output().rstrip()
            print("    the program's output:" + ("\n" + output if output else " none"))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the noctavel_gui program to run")
    parser.add_argument("--out", required=True, help="folder for screenshots and the run's files")
    parser.add_argument("--components", required=True,
                        help="the component licence table the build wrote (components.tsv), whose rows the "
                             "information screen counts")
    parser.add_argument("--crafted-archive", required=True,
                        help="the crafted_archive tool, which writes an archive holding each name given twice, "
                             "or once")
    parser.add_argument("--software", action="store_true",
                        help="offer the program no OpenGL (Qt's xcb plugin gets no GL integration), as an X "
                             "server without it: the program must fall back to the software renderer")
    parser.add_argument("--use-display", action="store_true",
                        default=os.environ.get("NOCTAVEL_E2E_USE_DISPLAY") == "1",
                        help="show the program on $DISPLAY instead of a new Xvfb, to watch the run "
                             "(also NOCTAVEL_E2E_USE_DISPLAY=1)")
    parser.add_argument("--pace", type=float, default=float(os.environ.get("NOCTAVEL_E2E_PACE", "0")),
                        metavar="SECONDS", help="wait this long around every action (also NOCTAVEL_E2E_PACE)")
    args = parser.parse_args()

    # Ended from outside (a CTest timeout, say), the run still ends what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    environment = {"QT_XCB_GL_INTEGRATION": "none"} if args.software else {}
    started = time.monotonic()
    with Desktop(args.out, use_display=args.use_display, pace=args.pace) as desktop:
        renderer = "software (no OpenGL offered)" if args.software else "OpenGL where the X server offers it"
        print(f"noctavel_gui on display {desktop.display}, renderer: {renderer}", flush=True)
        run = Run(desktop, os.path.abspath(args.app), environment, component_rows(args.components))

        print("the main road")
        for number, title, function in ROAD:
            if not run.attempt(f"step {number}  {title}", f"road-step-{number}", lambda: function(run)):
                break
        if run.program is not None:
            run.program.stop()

        print("the ways off the main screen")
        for index, (label, action) in enumerate(WAYS_OFF_THE_MAIN_SCREEN, 1):
            run.attempt(label, f"way-off-{index}", lambda: way_off(run, action))
            if run.program is not None:
                run.program.stop()

        print("awkward names in a restore's warnings")
        run.attempt("an override, line breaks and a tab in the names", "awkward-names",
                    lambda: awkward_names(run, os.path.abspath(args.crafted_archive)))
        if run.program is not None:
            run.program.stop()

        print("awkward names in failures and a headline")
        run.attempt("an override in a folder and a name, line breaks in an entry", "awkward-failures",
                    lambda: awkward_failures(run, os.path.abspath(args.crafted_archive)))
        if run.program is not None:
            run.program.stop()

    return run.outcome(started)


if __name__ == "__main__":
    sys.exit(main())
