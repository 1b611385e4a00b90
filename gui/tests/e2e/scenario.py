#!/usr/bin/python3
"""The real noctavel_gui driven from outside, through the accessibility tree and real input.

Two parts, each step checked on what the accessibility tree then shows:
- the main road, one run of the program from its start to its close (steps 1 to 8); the steps
  that need screens the program does not have yet are pending: they say what they will check;
- the ways off the main screen, one fresh run each: every control of the main screen and of
  the top bar that leaves it does leave it.

A failed step prints what it expected, the tree at that moment and the program's output, and
saves a screenshot of the screen into the output folder; the run's files (home fixtures, the
program's output) stay there too.
"""

import argparse
import os
import signal
import sys
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source folder
from driver import Desktop, Pending, Shows, StepFailure  # noqa: E402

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


def leaves_main_screen(program):
    """Waits until the main screen has gone, the top bar staying; says what the window then
    shows besides the top bar."""
    tree = program.wait_for("the main screen gone, the top bar still there", OffTheMainScreen())
    rest = tree.showing()[len(TOP_BAR):]
    return "then the top bar alone" if not rest else "then also " + ", ".join(f'{r} "{n}"' for r, n in rest)


def closes(program):
    """The close request ends the program with exit code 0 within 2 seconds, silently."""
    program.close()
    code = program.wait_exit(2.0)
    if code is None:
        raise StepFailure("the program ended within 2 s of the close request (it still runs)", program.last_tree)
    if code != 0:
        raise StepFailure(f"exit code 0 after the close request, not {code}")
    if program.output():
        raise StepFailure("nothing written on the program's output")


# --- The main road ---------------------------------------------------------------------------------

# The main road: one program from its start to its close, its steps in order. A pending step
# leaves the program where its working part left it, and the road goes on.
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
    # "Parcourir…" opens the picker on the home fixture. Type the fixture's path into the path
    # field and press Enter: the listing shows it. Enter "Documents" by double click, go back
    # up by its crumb. Tick three items with a click and Ctrl+clicks; "Valider la sélection"
    # goes back to the main screen, whose selection list shows "Sélection actuelle
    # (3 élément(s))" and the three names.
    raise Pending("the source picker is not built yet")


PASSWORD_TITLE = ("label", "Choisissez un mot de passe")
MISMATCH = ("label", "✗ Les deux saisies ne correspondent pas")
WEAK_PASSWORD = "soleil"
STRONG_PASSWORD = "Vert-Sapin-Ocean-42!"
MASK = "●"


def fields_read(program, typed):
    """Waits until the password field reads `typed` as its mask, one mask character for each
    character; fails when any object's name or text holds what was typed."""
    mask = MASK * len(typed)

    def masked(tree):
        fields = tree.find_all("password text")
        return tree if fields and fields[0].text == mask else None

    def difference(tree):
        return "the fields read " + ", ".join(repr(field.text) for field in tree.find_all("password text"))

    masked.difference = difference
    tree = program.wait_for(f"the password field reading {len(typed)} mask characters", masked)
    for node in tree.nodes:
        if typed in node.name or typed in (node.text or ""):
            raise StepFailure(f"the password typed nowhere in the tree; {node.describe()} holds it", tree)
    return tree


@step(3, "the password screen")
def password(run):
    program = run.program
    program.click("label", "🔒  Chiffrer")
    leaves_main_screen(program)
    program.wait_for("the password screen: its title and two password fields",
                     lambda t: t if t.find(*PASSWORD_TITLE) and len(t.find_all("password text")) == 2 else None)
    program.expect_enabled("push button", "Continuer", enabled=False)

    # A weak password: "Continuer" stays disabled, the strength label says how weak it is.
    program.click("password text", "")
    program.type_text(WEAK_PASSWORD)
    fields_read(program, WEAK_PASSWORD)
    program.wait_for('the strength label "très faible" or "faible"',
                     lambda t: t.find("label", "Robustesse : très faible") or t.find("label", "Robustesse : faible"))
    program.expect_enabled("push button", "Continuer", enabled=False)

    # A strong password and a different confirmation: the mismatch line, still disabled.
    program.key("ctrl+a", "BackSpace")
    program.type_text(STRONG_PASSWORD)
    fields_read(program, STRONG_PASSWORD)
    program.click("password text", "", index=1)
    program.type_text(STRONG_PASSWORD[:-1] + "?")
    program.wait_for("the mismatch line", lambda t: t.find(*MISMATCH))
    program.expect_enabled("push button", "Continuer", enabled=False)

    # The matching confirmation: the mismatch line goes and "Continuer" is enabled.
    program.key("BackSpace")
    program.type_text(STRONG_PASSWORD[-1])
    program.wait_for("the mismatch line gone", lambda t: t if not t.find(*MISMATCH) else None)
    program.expect_enabled("push button", "Continuer")
    tree = fields_read(program, STRONG_PASSWORD)
    confirmation = tree.find_all("password text")[1].text
    if confirmation != MASK * len(STRONG_PASSWORD):
        raise StepFailure(f"the confirmation reading {len(STRONG_PASSWORD)} mask characters, not {confirmation!r}",
                          tree)


@step(4, "encrypting: destination, progress, result")
def encrypt(run):
    # "Continuer" opens the destination browser with the proposed name "archive.enc";
    # "Enregistrer" shows the progress screen, then "Chiffrement réussi" with the created
    # file's path. On disk: the file exists, starts with "ENC1", and no ".noctavel-tmp-"
    # file is left beside it.
    raise Pending("the destination, progress and result screens are not built yet")


@step(5, "restoring: wrong password, then the right one")
def restore(run):
    # Back on the main screen: remove the three rows, select the new archive alone,
    # "Déchiffrer". A wrong password gives "Mot de passe incorrect" and creates nothing; the
    # right one gives "Déchiffrement réussi", and the restored tree equals the fixture byte
    # for byte.
    raise Pending("the password, destination and result screens are not built yet")


@step(6, "cancelling a large encryption")
def cancel(run):
    # A file of at least 256 MiB, made here, encrypted and cancelled from the progress screen:
    # "Chiffrement annulé", no output and no temporary left.
    raise Pending("the progress and result screens are not built yet")


@step(7, "the information screen")
def information(run):
    # "i" opens it: the engine line with "3.1.0", "Licences tierces (N)" with N the rows of
    # the component table, the full texts toggle, the application licence tab; the badge is a
    # link named "Made with Qt", activated with a stub browser on PATH that records its URL.
    raise Pending("the information screen is not built yet")


@step(8, "closing the window")
def close(run):
    # Still to come: closed during an operation, the program leaves no temporary.
    closes(run.program)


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
    # A click anywhere ends the splash at once. Made where the title lies under it, it does
    # nothing when the splash has already gone; either way it gives the window the keyboard,
    # which without a window manager nothing else would.
    program.click("label", "Que souhaitez-vous faire ?")
    program.wait_for("the main screen alone", Shows(TOP_BAR + MAIN_SCREEN))
    action(program)
    note = leaves_main_screen(program)
    closes(program)
    return note


# --- Running and reporting ---------------------------------------------------------------------------

class Run:
    """Runs steps, prints each outcome, and reports a failed step in full."""

    def __init__(self, desktop, app, environment):
        self.desktop = desktop
        self.app = app
        self.environment = environment
        self.program = None
        self.failures = 0
        self.pending = 0

    def launch(self):
        self.program = self.desktop.launch(self.app, self.environment)
        self.program.attach()
        return self.program

    def attempt(self, label, slug, action):
        """Runs `action`; gives False when it failed."""
        started = time.monotonic()
        try:
            note = action()
        except Pending as pending:
            self.pending += 1
            done = f"ok so far ({time.monotonic() - started:.1f} s): {pending.done}; " if pending.done else ""
            print(f"  {label}: {done}pending: {pending}", flush=True)
            return True
        except Exception as error:  # a StepFailure, or a fault of the scenario itself
            self.failures += 1
            self.desktop.keep_files = True
            self.report(label, slug, error)
            return False
        detail = f"; {note}" if note else ""
        print(f"  {label}: ok ({time.monotonic() - started:.1f} s){detail}", flush=True)
        return True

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
        run = Run(desktop, os.path.abspath(args.app), environment)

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

    elapsed = time.monotonic() - started
    if run.failures:
        print(f"FAILED: {run.failures} step(s) failed ({elapsed:.1f} s)")
        return 1
    print(f"passed, {run.pending} step(s) pending ({elapsed:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
