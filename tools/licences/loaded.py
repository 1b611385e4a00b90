"""The shared libraries a program loads: those it links, found by the dynamic loader, and those
it opens while it starts (platform plugin, QML modules, image formats, the OpenGL driver),
seen in its memory map while it runs on a private X server."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from debian import Failure

# The program has loaded what it needs once its map has not changed for this long.
QUIET_SECONDS = 2.0
LONGEST_RUN_SECONDS = 60.0


def linked(program: Path) -> set[str]:
    """The libraries the dynamic loader maps for `program` before it runs, all levels down."""
    traced = subprocess.run(["ldd", str(program)], capture_output=True, text=True)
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


def _is_elf(path: str) -> bool:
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


class XServer:
    """A private Xvfb on a display number it chooses itself, so that runs never collide."""

    def __enter__(self) -> "XServer":
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise Failure("Xvfb is needed to see what the program loads on its native backend "
                          "(scripts/setup installs the package xvfb)")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as answer:
            number = answer.readline().strip()
        if not number.isdigit():
            self.process.kill()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode()
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def at_run_time(program: Path, environment: dict[str, str]) -> set[str]:
    """Every ELF file mapped into `program` while it starts and shows its first screen on a
    private X server, with `environment` added to the build's own."""
    program = program.resolve()
    with XServer() as server, tempfile.TemporaryDirectory() as runtime:
        env = {k: v for k, v in os.environ.items() if not k.startswith("QT_") and k != "WAYLAND_DISPLAY"}
        env.update(environment)
        env["DISPLAY"] = server.display
        env["XDG_RUNTIME_DIR"] = runtime
        process = subprocess.Popen([str(program)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen: set[str] = set()
        started = last_change = time.monotonic()
        try:
            while True:
                if process.poll() is not None:
                    error = process.stderr.read().decode(errors="replace").strip()
                    raise Failure(f"{program} ended while starting (exit code {process.returncode}): {error}")
                try:
                    now_mapped = _mapped_files(process.pid)
                except OSError:
                    continue
                if not now_mapped <= seen:
                    seen |= now_mapped
                    last_change = time.monotonic()
                now = time.monotonic()
                if now - last_change >= QUIET_SECONDS:
                    break
                if now - started > LONGEST_RUN_SECONDS:
                    raise Failure(f"{program} kept loading files for {LONGEST_RUN_SECONDS:.0f} s")
                time.sleep(0.05)
        finally:
            process.kill()
            process.wait()
    return {path for path in seen if path != str(program) and _is_elf(path)}
