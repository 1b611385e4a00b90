"""What a program uses of the machine: the shared libraries it loads, those it links (found by
the dynamic loader) and those it opens while it starts (platform plugin, QML modules, image
formats, the OpenGL driver), and the data files it reaches while it starts (the QML modules'
qmldir files, the X locale tables, the driver's settings). Both are seen while the program runs
on a private X server, with the pointer moved over its window once it has started: its memory
map, and the file calls it makes as strace reports them."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from debian import Failure

# The program has loaded what it needs once its map has not changed for this long.
QUIET_SECONDS = 2.0
LONGEST_RUN_SECONDS = 60.0


@dataclass(frozen=True)
class Tools:
    """The programs the probe runs, as the build found them."""

    xvfb: str
    strace: str


def clean_environment(home: Path, runtime: Path) -> dict[str, str]:
    """Everything the program is given to start, and nothing of the environment it is started
    from: no preloaded library, no setting of the toolkit's or of the driver's, and a home and
    caches of its own (the toolkit's and the driver's shader caches go there)."""
    return {
        "HOME": str(home),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_RUNTIME_DIR": str(runtime),
        "LANG": "C.UTF-8",
    }


def linked(program: Path) -> set[str]:
    """The libraries the dynamic loader maps for `program` before it runs, all levels down."""
    with tempfile.TemporaryDirectory(prefix="noctavel-ldd-") as scratch:
        environment = clean_environment(Path(scratch), Path(scratch))
        environment["PATH"] = "/usr/bin:/bin"  # ldd is a shell script
        traced = subprocess.run(["ldd", str(program)], capture_output=True, text=True, env=environment)
    if traced.returncode != 0:
        raise Failure(f"ldd {program} failed: {traced.stderr.strip()}")
    libraries: set[str] = set()
    for line in traced.stdout.splitlines():
        words = line.split()
        if "=>" in words:
            target = words[words.index("=>") + 1]
            if target == "not":
                raise Failure(f"{program} links a library that is not installed: {line.strip()}")
            libraries.add(target)
        elif words and words[0].startswith("/"):
            libraries.add(words[0])  # the dynamic loader itself
    return libraries


def is_elf(path: str) -> bool:
    try:
        with open(path, "rb") as file:
            return file.read(4) == b"\x7fELF"
    except OSError:
        return False


def _mapped_files(pid: int) -> set[str]:
    files: set[str] = set()
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="surrogateescape") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/") and not fields[5].endswith("(deleted)\n"):
                files.add(fields[5].rstrip("\n"))
    return files


# One call of a trace line: the call's name, then its first argument when that is a path,
# optionally after a folder descriptor that strace -y follows with the folder it names.
_CALL = re.compile(r'^(?P<call>\w+)\((?:(?:AT_FDCWD|\d+)(?:<(?P<folder>[^>]*)>)?, )?"(?P<path>(?:[^"\\]|\\.)*)"')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)")
_ESCAPED = {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f"}


def _unescape(text: str) -> str:
    """A path as strace quotes it (C escapes, bytes outside ASCII as escapes) back as the path."""
    def byte(match: re.Match) -> str:
        code = match.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0].isdigit():
            return chr(int(code, 8))
        return _ESCAPED.get(code, code)
    raw = _ESCAPE.sub(byte, text)
    return raw.encode("latin-1").decode("utf-8", errors="surrogateescape")


def traced_paths(lines, folder: str) -> set[str]:
    """The paths that the successful file calls of a trace name, made absolute: a relative path
    counts from the folder descriptor's folder, or from `folder` (the program's working folder)."""
    paths: set[str] = set()
    for line in lines:
        match = _CALL.match(line)
        if not match or not match["path"]:
            continue
        path = _unescape(match["path"])
        if not path.startswith("/"):
            path = os.path.join(_unescape(match["folder"]) if match["folder"] else folder, path)
        paths.add(os.path.normpath(path))
    return paths


SCREEN_SIZE = (1280, 800)


def move_pointer(display: str) -> None:
    """Moves the pointer of the X server to the middle of its screen, where the program's window
    lies, and a little further, as a hand on the mouse would: the toolkit then loads the cursor
    it shows over the window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot connect to the X server {display} to move its pointer")
    try:
        root = x11.XDefaultRootWindow(connection)
        middle = (SCREEN_SIZE[0] // 2, SCREEN_SIZE[1] // 2)
        for x, y in (middle, (middle[0] + 20, middle[1] + 20)):
            x11.XWarpPointer(connection, 0, root, 0, 0, 0, 0, x, y)
            x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


class XServer:
    """A private Xvfb on a display number it chooses itself, so that runs never collide."""

    def __init__(self, xvfb: str):
        self.xvfb = xvfb

    def __enter__(self) -> "XServer":
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                [self.xvfb, "-displayfd", str(write_end), "-screen", "0", "{}x{}x24".format(*SCREEN_SIZE),
                 "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as error:
            os.close(read_end)
            raise Failure(f"cannot start the X server {self.xvfb}: {error}") from None
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as answer:
            number = answer.readline().strip()
        if not number.isdigit():
            self.process.kill()
            self.process.wait()
            raise Failure(f"{self.xvfb} did not start")
        self.display = ":" + number.decode()
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def _child_of(pid: int) -> int | None:
    """The process that `pid` started (strace starts the program as its only child)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                    # The command name is in parentheses and may hold spaces: the parent follows
                    # the last parenthesis, after the state.
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                return int(entry)
    return None


@dataclass(frozen=True)
class Run:
    libraries: set[str]  # every ELF file mapped while the program started
    files: set[str]  # every path its successful file calls named, files and folders alike


def at_run_time(program: Path, environment: dict[str, str], tools: Tools) -> Run:
    """What `program` maps and reaches while it starts and shows its first screen on a private X
    server, then while the pointer moves over its window; started with a clean environment
    (clean_environment, then `environment`) in a private working folder, under strace."""
    program = program.resolve()
    with XServer(tools.xvfb) as server, tempfile.TemporaryDirectory(prefix="noctavel-probe-") as scratch:
        root = Path(scratch)
        home, runtime, work, trace = root / "home", root / "runtime", root / "work", root / "trace"
        for folder in (home, runtime, work, trace):
            folder.mkdir(mode=0o700)
        env = clean_environment(home, runtime)
        env.update(environment)
        env["DISPLAY"] = server.display
        errors = open(root / "errors", "w+b")
        process = subprocess.Popen(
            [tools.strace, "-ff", "-qq", "-y", "-z", "-s", "4096", "-e", "trace=%file",
             "-o", str(trace / "call"), "--", str(program)],
            env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        seen: set[str] = set()
        started = last_change = time.monotonic()
        child = None
        pointed = False
        try:
            while True:
                if process.poll() is not None:
                    errors.seek(0)
                    error = errors.read().decode(errors="replace").strip()
                    raise Failure(f"{program} ended while starting (exit code {process.returncode}): {error}")
                child = child or _child_of(process.pid)
                try:
                    now_mapped = _mapped_files(child) if child else set()
                except OSError:
                    now_mapped = set()
                if not now_mapped <= seen:
                    seen |= now_mapped
                    last_change = time.monotonic()
                now = time.monotonic()
                if seen and now - last_change >= QUIET_SECONDS:
                    if pointed:
                        break
                    # Started: the pointer comes over the window, and what that loads is awaited.
                    move_pointer(server.display)
                    pointed, last_change = True, now
                if now - started > LONGEST_RUN_SECONDS:
                    raise Failure(f"{program} kept loading files for {LONGEST_RUN_SECONDS:.0f} s")
                time.sleep(0.05)
        finally:
            # The program first: a tracer that dies leaves its tracee running.
            if child:
                try:
                    os.kill(child, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            errors.close()
        files: set[str] = set()
        for part in trace.iterdir():
            with open(part, encoding="utf-8", errors="surrogateescape") as lines:
                files |= traced_paths(lines, str(work))
    libraries = {path for path in seen if path != str(program) and is_elf(path)}
    return Run(libraries=libraries, files=files - {str(program)})
