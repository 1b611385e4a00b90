"""Drives the built noctavel_gui from outside, the way a user and a screen reader meet it.

The program runs under an X server of its own (Xvfb), with a session bus of its own and the
accessibility bus of at-spi2-core beside it. What the window shows is read only through the
accessibility tree: roles, names, states, extents and the Text interface. The program is acted on
only through real input from xdotool: pointer clicks at the centres of accessible objects' screen
extents, and keys. The one exception is closing: an X server without a window manager has no
close button, so the close request that a window manager sends is sent here (Program.close).

Needs Debian's /usr/bin/python3 with python3-pyatspi, and Xvfb, dbus-daemon, at-spi2-core,
xdotool and ImageMagick's import (scripts/setup installs them).
"""

import contextlib
import ctypes
import ctypes.util
import itertools
import os
import random
import select
import shutil
import signal
import subprocess
import tempfile
import time
from collections import Counter
from dataclasses import dataclass

from gi.repository import GLib

pyatspi = None  # imported by Desktop once the buses it must reach are known


class StepFailure(Exception):
    """What a step expected and did not get; `tree` is the tree read last, if any."""

    def __init__(self, expected, tree=None):
        super().__init__(expected)
        self.tree = tree


# --- The accessibility tree --------------------------------------------------------------------

@dataclass(frozen=True)
class Node:
    """One accessible object as read at one moment."""

    depth: int
    role: str
    name: str
    description: str  # a text field's placeholder, where Qt puts it
    states: frozenset
    extents: tuple | None  # (x, y, width, height) in screen pixels; None for the application
    text: str | None  # the Text interface's content for editable text; None elsewhere
    actions: tuple  # the names of its actions, for controls

    def has(self, *states):
        return all(state in self.states for state in states)

    @property
    def enabled(self):
        """Whether the object takes input: AT-SPI says it with two states, which Qt sets or
        clears together."""
        return self.has("enabled", "sensitive")

    @property
    def centre(self):
        x, y, width, height = self.extents
        return x + width // 2, y + height // 2

    def describe(self):
        described = f' ({self.description})' if self.description else ""
        return f'{self.role} "{self.name}"{described}'

    def __str__(self):
        line = f'{self.describe()}  [{", ".join(sorted(self.states))}]'
        if self.extents:
            x, y, width, height = self.extents
            line += f"  ({x}, {y}, {width}×{height})"
        if self.text is not None:
            line += f"  text {self.text!r}"
        if self.actions:
            line += f"  actions {', '.join(self.actions)}"
        return line


class TreeChanged(Exception):
    """An object went away while the tree was being read."""


# Roles whose Text interface holds what the user typed. Static texts are read by their name:
# Qt 6.4 gives their Text interface no characters.
EDITABLE_ROLES = {"text", "password text", "entry", "editbar", "paragraph"}
# Roles whose actions are read (what a screen reader offers the user to do with the control).
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "link", "page tab",
                 "menu item", "list item", "table cell"}


class Tree:
    """The accessibility tree of one application, in the order a screen reader meets it."""

    def __init__(self, nodes):
        self.nodes = nodes

    @classmethod
    def read(cls, application):
        nodes = []

        def visit(accessible, depth):
            role = doing = "an object"
            try:
                role = accessible.getRoleName()
                doing = "states"
                states = frozenset(pyatspi.stateToString(s) for s in accessible.getState().getStates())
                extents = None
                if depth > 0:
                    doing = "extents"
                    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    extents = (box.x, box.y, box.width, box.height)
                text = None
                if role in EDITABLE_ROLES:
                    doing = "text"
                    text = accessible.queryText().getText(0, -1)
                actions = ()
                if role in CONTROL_ROLES:
                    doing = "actions"
                    action = accessible.queryAction()
                    actions = tuple(action.getName(i) for i in range(action.nActions))
                doing = "name"
                nodes.append(Node(depth, role, accessible.name or "", accessible.description or "", states,
                                  extents, text, actions))
                doing = "children"
                count = accessible.childCount
                children = [accessible.getChildAtIndex(i) for i in range(count)]
            except (GLib.Error, NotImplementedError) as error:
                # The object went away during the read (an object being released answers
                # without its interfaces).
                raise TreeChanged(f"the {doing} of a {role}: {type(error).__name__} {error}") from error
            if count < 0 or None in children:
                raise TreeChanged(f"the children of a {role} went away")
            for child in children:
                visit(child, depth + 1)

        visit(application, 0)
        return cls(nodes)

    def find_all(self, role=None, name=None, description=None):
        """The showing objects with this role, name and description (None matches any)."""
        return [
            node for node in self.nodes
            if "showing" in node.states
            and (role is None or node.role == role)
            and (name is None or node.name == name)
            and (description is None or node.description == description)
        ]

    def find(self, role, name=None, description=None):
        found = self.find_all(role, name, description)
        return found[0] if found else None

    def children(self, parent):
        """The showing objects right under `parent`, in order."""
        start = self.nodes.index(parent) + 1
        found = []
        for node in self.nodes[start:]:
            if node.depth <= parent.depth:
                break
            if node.depth == parent.depth + 1 and "showing" in node.states:
                found.append(node)
        return found

    def showing(self):
        """(role, name) of every showing object under the window, in reading order."""
        return [(node.role, node.name) for node in self.nodes if node.depth >= 2 and "showing" in node.states]

    def dump(self, indent="    "):
        return "\n".join(indent + "  " * node.depth + str(node) for node in self.nodes)


def _listed(items):
    return ", ".join(f'{role} "{name}"' for role, name in items)


class Shows:
    """A condition for Program.wait_for: the window shows exactly these (role, name) objects,
    in this order, leaving aside those for which `ignoring(role, name)` is true (texts that
    change on their own, such as a percentage); with `first`, it shows them first, followed by
    anything. Gives the tree when it holds."""

    def __init__(self, expected, ignoring=None, first=False):
        self.expected = list(expected)
        self.ignoring = ignoring
        self.first = first

    def shown(self, tree):
        shown = [item for item in tree.showing() if not (self.ignoring and self.ignoring(*item))]
        return shown[:len(self.expected)] if self.first else shown

    def __call__(self, tree):
        return tree if self.shown(tree) == self.expected else None

    def difference(self, tree):
        shown = self.shown(tree)
        missing = list((Counter(self.expected) - Counter(shown)).elements())
        extra = list((Counter(shown) - Counter(self.expected)).elements())
        parts = []
        if missing:
            parts.append("no " + _listed(missing))
        if extra:
            parts.append("also " + _listed(extra))
        return "; ".join(parts) or "the same objects in another order: " + _listed(shown)


class FieldText:
    """A condition: the showing text field with this placeholder (None: the only one with
    none) holds `text`, or a text for which `text` (a function) is true."""

    def __init__(self, description, text, role="text"):
        self.description = description
        self.text = text
        self.role = role

    def field(self, tree):
        return tree.find(self.role, description=self.description or "")

    def __call__(self, tree):
        field = self.field(tree)
        if field is None:
            return None
        wanted = self.text(field.text) if callable(self.text) else field.text == self.text
        return tree if wanted else None

    def difference(self, tree):
        field = self.field(tree)
        label = f"{self.role} ({self.description})" if self.description else f"{self.role} with no placeholder"
        return f"no {label}" if field is None else f"{label} holds {field.text!r}"


class Either:
    """A condition: one of these holds. Gives the tree."""

    def __init__(self, *conditions):
        self.conditions = conditions

    def __call__(self, tree):
        return tree if any(condition(tree) for condition in self.conditions) else None

    def difference(self, tree):
        return " or ".join(f"({condition.difference(tree)})" for condition in self.conditions)


class All:
    """A condition: every one of these holds. Gives the tree."""

    def __init__(self, *conditions):
        self.conditions = conditions

    def __call__(self, tree):
        return tree if all(condition(tree) for condition in self.conditions) else None

    def difference(self, tree):
        return "; ".join(condition.difference(tree) for condition in self.conditions if not condition(tree))


# --- Processes ---------------------------------------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_runner():
    # Runs in the child before exec: if the runner is killed outright (a CTest timeout), the
    # kernel ends the child too. The signals that end a session's programs reach it as they
    # reach a program the desktop starts, whatever the runner itself was told to ignore.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    for ending in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(ending, signal.SIG_DFL)


def _start(args, before_exec=None, **options):
    """Starts `args`; `before_exec`, if given, runs in the child last before its exec."""

    def prepare():
        _die_with_runner()
        if before_exec:
            before_exec()

    return subprocess.Popen(args, preexec_fn=prepare, **options)


def _stop(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _stop_group(process, grace=3.0):
    """Ends a process started in a session of its own together with everything it started."""
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        process.poll()
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def _read_line(stream_fd, what, timeout=10.0):
    """One line from a child's pipe, or StepFailure when none comes within the timeout."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream_fd], [], [], left)[0]:
            raise StepFailure(f"{what} gave no answer within {timeout:g} s")
        chunk = os.read(stream_fd, 256)
        if not chunk:
            raise StepFailure(f"{what} ended before it answered")
        data += chunk
    return data.decode().strip()


# --- X: client messages to the window ----------------------------------------------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_client_message(display, window, message_type, *data):
    """Sends `window` a client message of type `message_type` (an atom's name) whose data are
    the atoms named by `data`, as another X client (a window manager, say) sends it."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise StepFailure(f"cannot open the X display {display} to send the window a {message_type} message")
    try:
        event = _XEvent()
        event.message.type = 33  # ClientMessage
        event.message.send_event = 1
        event.message.window = window
        event.message.message_type = x11.XInternAtom(connection, message_type.encode(), 0)
        event.message.format = 32
        for index, name in enumerate(data):
            event.message.data[index] = x11.XInternAtom(connection, name.encode(), 0)
        x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


def send_close_request(display, window):
    """Sends `window` the WM_DELETE_WINDOW message, as a window manager does when the user
    clicks the close button of the title bar or presses its close key (the second datum,
    the time, is CurrentTime)."""
    send_client_message(display, window, "WM_PROTOCOLS", "WM_DELETE_WINDOW")


# Files larger than this are not kept with a failed run's files.
LARGE_FILE = 16 << 20


# --- The home fixture --------------------------------------------------------------------------

def make_home(path):
    """A small home folder with known content: files of a few sizes, text and binary, in two
    levels of folders, and one name with an accented letter."""
    rng = random.Random(15)
    files = {
        "Documents/rapport.txt": b"Rapport annuel\n" * 40,
        "Documents/budget.csv": b"poste;montant\nloyer;900\nfournitures;120\n",
        "Documents/Projets/plan.txt": b"1. esquisse\n2. maquette\n3. livraison\n",
        "Documents/Projets/esquisse.png": rng.randbytes(48 * 1024),
        "Photos/plage.jpg": rng.randbytes(200 * 1024),
        "notes-été.txt": "Penser à sauvegarder.\n".encode(),
    }
    for relative, content in files.items():
        target = os.path.join(path, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(content)


def make_large_file(path, size):
    """A file of `size` bytes of text-like content: words drawn from a small vocabulary, one MiB
    of them repeated (the compressor's window is far shorter than a MiB). DEFLATE has real work
    to do on it, so packing a few hundred MiB takes seconds."""
    rng = random.Random(256)
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyzéè") for _ in range(rng.randint(2, 9)))
                  for _ in range(5000)]
    block = " ".join(rng.choice(vocabulary) for _ in range(200_000)).encode()[:1 << 20]
    with open(path, "wb") as out:
        for _ in range(size // len(block)):
            out.write(block)
        out.write(block[:size % len(block)])


TEMPORARY_PREFIXES = (".noctavel-tmp-", ".noctavel-extract-tmp-")


def temporaries(*folders):
    """The engine's temporary files and folders found anywhere under these folders."""
    found = []
    for top in folders:
        for folder, subfolders, files in os.walk(top):
            found += [os.path.join(folder, name) for name in subfolders + files
                      if name.startswith(TEMPORARY_PREFIXES)]
    return found


def contents(top):
    """Everything under `top`: each folder (None) and file (its bytes) by its relative path."""
    found = {}
    for folder, subfolders, files in os.walk(top):
        for name in subfolders:
            found[os.path.relpath(os.path.join(folder, name), top)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as data:
                found[os.path.relpath(os.path.join(folder, name), top)] = data.read()
    return found


# --- The desktop: display, buses, screenshots ---------------------------------------------------

class Desktop:
    """An X display, a session bus and the accessibility bus, for the life of a `with` block.

    With `use_display` the program appears on the display named by $DISPLAY (to watch a run);
    otherwise on a new Xvfb with a session bus of its own. `pace` (seconds) slows every action
    down.
    """

    def __init__(self, out_dir, use_display=False, pace=0.0):
        self.out_dir = out_dir
        self.use_display = use_display
        self.pace = pace
        self.display = None
        self.registry = None
        self._xvfb = None
        self._bus = None
        self._programs = []
        self.keep_files = False  # the run's files (homes, program logs) stay for inspection
        self.kept = None  # where they stayed

    def __enter__(self):
        global pyatspi
        os.makedirs(self.out_dir, exist_ok=True)
        # What an earlier run left there would be taken for this run's.
        for name in os.listdir(self.out_dir):
            path = os.path.join(self.out_dir, name)
            if name.startswith("failure-") and name.endswith(".png"):
                os.remove(path)
            elif name.startswith("run-") and os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
        # The homes live under a short path of the system's temporary folder, so that the
        # breadcrumb bar shows every crumb down to them (it never scrolls by itself), whatever
        # the path of the build folder.
        self.work = tempfile.mkdtemp(prefix="noctavel-e2e-")
        self.runtime = os.path.join(self.work, "runtime")
        os.mkdir(self.runtime, 0o700)
        try:
            if self.use_display:
                self.display = os.environ.get("DISPLAY")
                if not self.display:
                    raise StepFailure("--use-display needs $DISPLAY")
            else:
                self.display = self._start_xvfb()
            # Both sides, the program's bridge and the reader here, find the accessibility bus
            # the same way: through the X screen's AT_SPI_BUS property, else through the
            # session bus. A watched run uses the desktop's buses when it has them; Qt 6.4
            # does not start its bridge at all when AT_SPI_BUS_ADDRESS names the bus.
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
            os.environ["DISPLAY"] = self.display
            if not (self.use_display and os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
            import pyatspi as module
            pyatspi = module
            self.registry = pyatspi.Registry.getDesktop(0)
            self.registry.childCount  # starts the accessibility bus before the first program
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for program in self._programs:
            program.stop()
        _stop_group(self._bus)
        _stop(self._xvfb)
        self._bus = self._xvfb = None
        if self.keep_files:
            self._keep()
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def _keep(self):
        """Moves the run's files into the output folder: the homes and the programs' output,
        less the buses' runtime folder and the large files the steps made (made again on every
        run)."""
        self.kept = tempfile.mkdtemp(prefix="run-", dir=self.out_dir)
        for name in os.listdir(self.work):
            if name == "runtime":
                continue
            source = os.path.join(self.work, name)
            for folder, _, files in os.walk(source):
                for file in files:
                    path = os.path.join(folder, file)
                    if os.path.isfile(path) and os.path.getsize(path) > LARGE_FILE:
                        os.remove(path)
            shutil.move(source, os.path.join(self.kept, name))

    def stop_display(self):
        """Ends the X server under the programs, as a crash of the display server or the end of
        the session ends it."""
        if self.use_display:
            raise StepFailure("a display of its own to stop, not the desktop's ($DISPLAY)")
        _stop(self._xvfb)

    def restart_display(self):
        """A new X server in place of the one stopped, for the programs started from now on.
        The buses stay: the programs find the accessibility bus through the session bus."""
        self.stop_display()
        self.display = self._start_xvfb()
        os.environ["DISPLAY"] = self.display

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self._xvfb = _start(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            return ":" + _read_line(read_end, "Xvfb")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_bus(self):
        # The bus daemon gets a session of its own, so that the accessibility bus it starts on
        # demand (at-spi-bus-launcher, its bus daemon, the registry) ends with it. It is not
        # given the display, so the accessibility bus is found through the session bus.
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        environment["XDG_RUNTIME_DIR"] = self.runtime
        self._bus = _start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           start_new_session=True)
        return _read_line(self._bus.stdout.fileno(), "dbus-daemon")

    def launch(self, app_path, extra_environment=None, output=None, before_exec=None):
        """Starts the program with a fresh home fixture (Program.attach then finds it). The
        caches of the libraries it loads go beside the home, so that the home holds the fixture
        alone; its temporary folder is a folder of its own, which the steps find empty. Its
        standard output and error go to a log file beside the home, or to the file descriptor
        `output` (the write end of a pipe, say); `before_exec` runs in its process last before
        its exec (to close descriptors or set a limit)."""
        home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        make_home(home)
        aside = home.rstrip("/")
        os.mkdir(aside + ".cache")
        os.mkdir(aside + ".tmp")
        environment = {k: v for k, v in os.environ.items()
                       if not k.startswith(("NOCTAVEL_GUI_DEMO_", "XDG_", "QT_", "QSG_", "WAYLAND"))}
        environment.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CACHE_HOME": aside + ".cache",
            "TMPDIR": aside + ".tmp",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        environment.update(extra_environment or {})
        log_path = aside + ".log" if output is None else None
        with open(log_path, "wb") if log_path else contextlib.nullcontext(output) as out:
            process = _start([app_path], before_exec, env=environment, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        program = Program(self, process, home, aside + ".tmp", log_path)
        self._programs.append(program)
        return program

    def screenshot(self, name):
        """Saves a picture of the whole X screen into the output folder; gives its path."""
        path = os.path.join(self.out_dir, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path

    def pixel(self, x, y):
        """The colour of one screen pixel, as "#rrggbb"."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root",
                              "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, timeout=30).stdout
        return out.split()[-2].lower() if "#" in out else "?"

    def wait_pixel(self, x, y, colour, timeout=3.0):
        """Reads one screen pixel until it has `colour` (the window may draw a frame after
        its tree has changed); gives the colour read last."""
        deadline = time.monotonic() + timeout
        while (seen := self.pixel(x, y)) != colour and time.monotonic() < deadline:
            time.sleep(0.05)
        return seen


# --- The program under test ----------------------------------------------------------------------

class Program:
    """The running noctavel_gui: its accessibility tree, real input, its end."""

    def __init__(self, desktop, process, home, temporary_folder, log_path):
        self.desktop = desktop
        self.process = process
        self.home = home
        self.temporary_folder = temporary_folder  # its TMPDIR
        self.log_path = log_path
        self.application = None
        self.last_tree = None
        self.started = time.monotonic()
        self.first_readable = None  # seconds from the start to the first whole reading of the window

    # Finding it ---------------------------------------------------------------------------

    def attach(self, timeout=10.0):
        """Waits until the program's window is in the accessibility tree; `last_tree` is then
        that first reading."""
        deadline = time.monotonic() + timeout
        while True:
            self._check_running("the program to appear in the accessibility tree")
            self.application = self._find_application()
            if self.application is not None:
                # Every read goes to the program: nothing is answered from a cache.
                self.application.set_cache_mask(pyatspi.cache.NONE)
                try:
                    tree = Tree.read(self.application)
                    if tree.find("frame", "Noctavel"):
                        self.last_tree = tree
                        self.first_readable = time.monotonic() - self.started
                        return
                except TreeChanged:
                    pass  # registered, but its window is not readable yet
            if time.monotonic() >= deadline:
                raise StepFailure(f'the window frame "Noctavel" in the accessibility tree within {timeout:g} s')
            time.sleep(0.05)

    def _find_application(self):
        for application in self.desktop.registry:
            try:
                if application is not None and application.get_process_id() == self.process.pid:
                    return application
            except GLib.Error:
                continue  # an application that went away
        return None

    # Reading ------------------------------------------------------------------------------

    def tree(self):
        """The tree as it is now (read again until no object goes away during the read)."""
        for _ in range(20):
            try:
                self.last_tree = Tree.read(self.application)
                return self.last_tree
            except TreeChanged as error:
                # An application that ended answers no more.
                self._check_running("the accessibility tree read whole")
                last_error = error
                time.sleep(0.02)
        raise StepFailure(f"the accessibility tree read whole; it kept changing ({last_error})")

    def wait_for(self, what, condition, timeout=5.0):
        """Reads the tree until `condition(tree)` gives a true value, and returns that value;
        raises StepFailure naming `what` when the timeout passes first."""
        deadline = time.monotonic() + timeout
        while True:
            self._check_running(what)
            value = condition(self.tree())
            if value:
                return value
            if time.monotonic() >= deadline:
                found = f"; found {condition.difference(self.last_tree)}" if hasattr(condition, "difference") else ""
                raise StepFailure(f"{what} (waited {timeout:g} s){found}", self.last_tree)
            time.sleep(0.05)

    # Acting -------------------------------------------------------------------------------

    def _pause(self):
        if self.desktop.pace:
            time.sleep(self.desktop.pace)

    def _xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)

    def click(self, role, name=None, description=None, *, modifiers=(), double=False, enabled=True,
              timeout=5.0):
        """A left click, or a double click, at the centre of the object, once it is showing and
        where it was on the previous reading (so a layout still in progress cannot move it away),
        with `modifiers` ("ctrl", "shift") held. The object must be enabled unless `enabled` is
        False (a click meant to show that a disabled control does nothing)."""
        previous = {}

        def ready(tree):
            node = tree.find(role, name, description)
            if (node is None or (enabled and not node.enabled)
                    or not node.extents[2] or not node.extents[3]):
                previous.clear()
                return None
            still = previous.get("extents") == node.extents
            previous["extents"] = node.extents
            return node if still else None

        def difference(tree):
            node = tree.find(role, name, description)
            return "no such object showing" if node is None else str(node)

        ready.difference = difference

        label = f'{role} "{name}"' if name is not None else f"{role} ({description})"
        node = self.wait_for(f'{label} showing{", enabled" if enabled else ""} and still', ready, timeout)
        x, y = node.centre
        # One xdotool command, so that the press reaches the X server after the motion and the
        # modifiers. (mousemove --sync would wait forever when the pointer is already there.)
        command = ["mousemove", str(x), str(y), "sleep", str(self.desktop.pace)]
        for key in modifiers:
            command += ["keydown", key]
        command += ["click", "--repeat", "2", "--delay", "80", "1"] if double else ["click", "1"]
        for key in reversed(modifiers):
            command += ["keyup", key]
        self._xdotool(*command)
        self._pause()
        return node

    def click_at(self, x, y):
        """A left click at a point of the screen, for a control that assistive technology is not
        shown (the information screen's back arrow): the caller finds the point from the objects
        around it."""
        self._xdotool("mousemove", str(x), str(y), "sleep", str(self.desktop.pace), "click", "1")
        self._pause()

    def fill(self, description, text, role="text"):
        """Replaces the text of the field whose placeholder is `description` by typing: a click
        into it, Ctrl+A once it has the focus, then `text` key by key."""
        self.click(role, description=description)
        self.wait_for(f"{role} ({description}) focused",
                      lambda t: (node := t.find(role, description=description)) is not None and node.has("focused"))
        self.key("ctrl+a")
        self.type_text(text)

    def expect_enabled(self, role, name, enabled=True, timeout=5.0):
        """Waits until the object is showing and enabled (or, with `enabled` false, disabled),
        as a screen reader then announces it; gives its node."""

        def holds(tree):
            node = tree.find(role, name)
            return node if node is not None and node.enabled == enabled else None

        def difference(tree):
            node = tree.find(role, name)
            if node is None:
                return "no such object showing"
            return "its states: " + ", ".join(sorted(node.states))

        holds.difference = difference
        wanted = "enabled" if enabled else "disabled"
        return self.wait_for(f'{role} "{name}" showing and {wanted}', holds, timeout)

    def key(self, *keys):
        """Presses keys in turn, each given in xdotool's names ("Tab", "space", "ctrl+a")."""
        self._pause()
        self._xdotool("key", "--delay", "50", *keys)
        self._pause()

    def type_text(self, text):
        """Types `text` key by key. Characters outside the keyboard map (é, …) are typed one
        at a time and slowly: xdotool maps each onto a spare key first, and a fast sequence of
        such mappings loses or swaps characters."""
        self._pause()
        for in_keymap, characters in itertools.groupby(text, key=str.isascii):
            pieces = ["".join(characters)] if in_keymap else list(characters)
            for piece in pieces:
                self._xdotool("type", "--delay", "30" if in_keymap else "150", "--", piece)
        self._pause()

    # Ending -------------------------------------------------------------------------------

    def window_id(self):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                "--name", "^Noctavel$"], capture_output=True, text=True, timeout=30).stdout.split()
        if not found:
            raise StepFailure("no visible X window named \"Noctavel\" belongs to the program", self.last_tree)
        return int(found[0])

    def close(self):
        """Asks the window to close, as a window manager does for the user."""
        window = self.window_id()
        self._pause()
        send_close_request(self.desktop.display, window)

    def send_client_message(self, message_type):
        """Sends the window a client message of a type it does not know, as any X client may."""
        send_client_message(self.desktop.display, self.window_id(), message_type)

    def wait_exit(self, timeout):
        """The exit code, or None when the program still runs after `timeout` seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        """What the program wrote on its standard output and error; nothing is known of an
        output that was not its log file."""
        if self.log_path is None:
            return ""
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def running(self):
        return self.process.poll() is None

    def _check_running(self, what):
        code = self.process.poll()
        if code is not None:
            raise StepFailure(f"{what}: the program ended with exit code {code}", self.last_tree)

    def stop(self):
        _stop(self.process)
