#!/usr/bin/python3
"""The real noctavel_gui ended the ways a desktop session ends its programs, driven from outside
as scenario.py drives it (a separate process under an X server of its own, read through the
accessibility tree, acted on by real input).

One fresh run of the program for each ending:
- SIGTERM, SIGHUP and SIGINT end an idle program as a close of its window does (exit code 0);
  a SIGPIPE sent before them changes nothing;
- SIGTERM during the encryption of a 1 GiB file over an archive made before, and during the
  restore of that archive, once the extraction has begun to write the restored file: the
  program ends within 10 s, no temporary of the engine is left, the archive is untouched and
  nothing is restored;
- a close while the engine is blocked in a read that never returns (a shim loaded into the
  program, stalled_read.c): the program ends within its bound anyway;
- the X server stopped during an encryption, and during a restore's extraction, with the
  program's standard output and error on a log file, on a pipe whose reader has gone, or on a
  full pipe that nobody reads: the program ends with exit code 1 within 10 s, with nothing left
  behind, the archive untouched and nothing restored (a new X server is started for the next
  run each time);
- the same, and SIGTERM during an encryption, with standard output and error on a full Unix
  stream socket whose reader has stopped, on a pseudo-terminal stopped with Ctrl-S that nobody
  reads, on a log file past the program's file-size limit, closed, and with standard input
  closed too: the last two runs also send the window a client message of a type it does not
  know, whose warning must change nothing;
- a file-size limit passed by an encryption's spill file and by a restored file: the result
  screen gives the failure in French, naming the file, and nothing is left;
- the browser that the information screen's "Made with Qt" starts gets the program's standard
  output and error as the program was given them (the same pipe, blocking).
"""

import argparse
import contextlib
import functools
import os
import random
import resource
import signal
import socket
import sys
import time
from dataclasses import dataclass

sys.dont_write_bytecode = True  # nothing written into the source folder
from driver import Desktop, Shows, StepFailure, temporaries  # noqa: E402
from scenario import (HOME_ROWS, NO_EFFECT_SECONDS, Run, choose_alone, ends_splash, file_row,  # noqa: E402
                      isolated, item, listed, main_screen, progress_screen, result_screen, start_encrypting_alone,
                      start_restoring_alone)

BIG_FILE_NAME = "gros-fichier.bin"
BIG_FILE_SIZE = 1 << 30
ARCHIVE_NAME = BIG_FILE_NAME + ".enc"
RESTORED_NAME = BIG_FILE_NAME + "_dechiffre"
# How long a program given an ending signal during an operation, or losing its display, may take
# to end: the engine stops at its next step and removes its temporaries meanwhile.
ENDING_SECONDS = 10.0
# How long the program waits at most for a running operation once it is ending
# (close_wait_limit in gui/src/controller/runner.hpp), and what it may take beyond it to end.
CLOSE_WAIT_SECONDS = 5.0
EXIT_MARGIN_SECONDS = 3.0
# How long the operation is given to reach the state in which it is ended.
REACH_SECONDS = 120.0
# The file-size limit of the runs whose log file is past it: above every file that their
# operations write before they are ended (the spill file and the container of the big file).
OUTPUT_FILE_SIZE_LIMIT = 3 << 29
# The file-size limit that the operations pass, and the file of zeros that a restore passes it
# with (its archive is small, what it restores is not).
OPERATION_FILE_SIZE_LIMIT = 64 << 20
ZEROS_NAME = "zeros.bin"
ZEROS_SIZE = 256 << 20
TOO_LARGE = ("Ce fichier dépasse la taille maximale permise par le système de fichiers ou par la limite de "
             "taille des fichiers : ")


def make_big_file(path, size):
    """`size` bytes that DEFLATE cannot shrink: 16 MiB of random bytes over and over (its window
    is 32 KiB), so packing them is quick and the container stage long enough to be caught."""
    block = random.Random(1).randbytes(16 << 20)
    with open(path, "wb") as out:
        for _ in range(size // len(block)):
            out.write(block)


def identity(path):
    """What a replacement (a new inode) or a write (size, modification time) would change."""
    status = os.stat(path)
    return status.st_ino, status.st_size, status.st_mtime_ns


def ends(program, why, within, code=0):
    """The program ends with `code` within `within` seconds of `why`; gives the seconds taken."""
    asked = time.monotonic()
    exit_code = program.wait_exit(within)
    if exit_code is None:
        raise StepFailure(f"the program ended within {within:g} s of {why} (it still runs)")
    if exit_code != code:
        raise StepFailure(f"exit code {code} after {why}, not {exit_code}")
    return time.monotonic() - asked


def wait_files(program, what, found):
    """Looks at the file system until `found()` gives a true value, and gives that value."""
    deadline = time.monotonic() + REACH_SECONDS
    while not (value := found()):
        if not program.running():
            raise StepFailure(f"{what}: the program ended first, with exit code {program.process.poll()}")
        if time.monotonic() >= deadline:
            raise StepFailure(f"{what} within {REACH_SECONDS:g} s")
        time.sleep(0.01)
    return value


@dataclass
class Given:
    """The standard descriptors of a program started: its output and error on `descriptor`
    (None: its log file), then what its process does last before its exec (`before_exec`).
    With `client_message`, the run sends its window a client message of a type it does not know,
    which makes the toolkit write a warning on its standard error."""

    descriptor: int | None = None
    before_exec: object = None
    client_message: bool = False


def file_size_limit(size):
    """For before_exec: a file-size limit (`ulimit -f`) of `size` bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


@contextlib.contextmanager
def log_file(work):
    """The program's own log file beside its home (Desktop.launch)."""
    yield Given()


@contextlib.contextmanager
def broken_pipe(work):
    """The write end of a pipe whose read end is closed: a launcher, a journal or the rest of a
    pipeline that went away."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        yield Given(write_end)
    finally:
        os.close(write_end)


@contextlib.contextmanager
def full_pipe(work):
    """The write end of a pipe already full, whose reader is there and never reads: a journal
    that hangs. The program gets it blocking, as a pipeline gives it."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x")
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    try:
        yield Given(write_end)
    finally:
        os.close(write_end)
        os.close(read_end)


@contextlib.contextmanager
def full_socket(work):
    """One end of a Unix stream socket already full, whose reader is there and has stopped
    reading: the journal's stream, as the desktop gives it to the programs it starts, when the
    journal hangs. The program gets it blocking."""
    reader, writer = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    writer.setblocking(False)
    for size in (4096, 1):
        try:
            while True:
                writer.send(b"x" * size)
        except BlockingIOError:
            pass
    writer.setblocking(True)
    try:
        yield Given(writer.fileno())
    finally:
        writer.close()
        reader.close()


@contextlib.contextmanager
def stopped_terminal(work):
    """A pseudo-terminal whose output its user stopped with Ctrl-S, and that nothing reads. The
    program gets it blocking."""
    controller, terminal = os.openpty()
    try:
        os.write(controller, b"\x13")
        # The line discipline stops the output once it has read the key: a write that may not
        # wait then finds no room.
        probe = os.open(os.ttyname(terminal), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            deadline = time.monotonic() + 5
            while True:
                try:
                    os.write(probe, b".")
                except BlockingIOError:
                    break
                if time.monotonic() >= deadline:
                    raise StepFailure("the terminal's output stopped by Ctrl-S within 5 s")
                time.sleep(0.01)
        finally:
            os.close(probe)
        yield Given(terminal)
    finally:
        os.close(terminal)
        os.close(controller)


@contextlib.contextmanager
def log_past_file_size_limit(work):
    """A log file that the program appends to, already larger than the program's file-size
    limit: each of its writes passes the limit."""
    path = os.path.join(work, "journal-trop-long.log")
    with open(path, "wb") as log:
        log.truncate(2 * OUTPUT_FILE_SIZE_LIMIT)
    descriptor = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        yield Given(descriptor, file_size_limit(OUTPUT_FILE_SIZE_LIMIT))
    finally:
        os.close(descriptor)
        os.remove(path)


def closing(*descriptors):
    @contextlib.contextmanager
    def closed(work):
        def close():
            for descriptor in descriptors:
                os.close(descriptor)

        yield Given(before_exec=close, client_message=True)

    return closed


OUTPUTS = {"a log file": log_file, "a pipe whose reader has gone": broken_pipe,
           "a full pipe nobody reads": full_pipe, "a full Unix stream socket nobody reads": full_socket,
           "a terminal stopped with Ctrl-S": stopped_terminal,
           "a log file past the file-size limit": log_past_file_size_limit,
           "closed standard output and error": closing(1, 2),
           "closed standard input, output and error": closing(0, 1, 2)}
# The endings of a run: the X server stopped, or SIGTERM.
DISPLAY_LOST = "the X server's end"
# The display lost: during a restore (else an encryption), the program's output on which of OUTPUTS.
DISPLAY_LOSSES = [(False, "a log file"), (False, "a pipe whose reader has gone"),
                  (True, "a pipe whose reader has gone"), (True, "a full pipe nobody reads")]
# Each ended the three ways: the display lost during an encryption and during a restore, and
# SIGTERM during an encryption.
OUTPUTS_ENDED = ["a full Unix stream socket nobody reads", "a terminal stopped with Ctrl-S",
                 "a log file past the file-size limit", "closed standard output and error",
                 "closed standard input, output and error"]
ENDED = [(False, DISPLAY_LOST), (True, DISPLAY_LOST), (False, "SIGTERM")]


def container_stage(home):
    """Both temporaries of an encryption (the spill file and the container being written)."""
    return len(temporaries(home)) >= 2


def left_behind(program, archive, archive_before):
    """Nothing of the engine's left in the home or in the temporary folder, the archive untouched."""
    left = temporaries(program.home) + os.listdir(program.temporary_folder)
    if left:
        raise StepFailure("no temporary file left; found " + ", ".join(left))
    if identity(archive) != archive_before:
        raise StepFailure(f"the archive made before untouched; {archive} was written or replaced")


class Endings:
    """The steps, on one desktop; `archive` is made by the first encryption and linked into the
    homes of the later runs."""

    def __init__(self, run, stalled_read):
        self.run = run
        self.stalled_read = stalled_read
        # In a folder of their own, which a failed run's files leave out with the other large files.
        self.large = os.path.join(run.desktop.work, "large")
        os.mkdir(self.large)
        self.big_file = os.path.join(self.large, BIG_FILE_NAME)
        make_big_file(self.big_file, BIG_FILE_SIZE)
        self.archive = None

    def launch(self, given=Given(), **environment):
        """A program on the main screen whose home holds the big file, and the archive once made;
        its standard descriptors as `given` says."""
        run = self.run
        saved = dict(run.environment)
        run.environment.update(environment)
        try:
            program = run.launch(given.descriptor, given.before_exec)
        finally:
            run.environment = saved
        ends_splash(program)
        os.link(self.big_file, os.path.join(program.home, BIG_FILE_NAME))
        if self.archive:
            os.link(self.archive, os.path.join(program.home, ARCHIVE_NAME))
        return program

    def rows(self, program):
        names = [BIG_FILE_NAME] + ([ARCHIVE_NAME] if self.archive else [])
        return listed(*HOME_ROWS, *(file_row(program.home, name) for name in names))

    def select_alone(self, program, name):
        row = file_row(program.home, name)
        choose_alone(self.run, [], self.rows(program), name, item(row))

    def encrypt_over_archive(self, program):
        """From the main screen whose selection holds the big file alone: its encryption over the
        archive in the home, until the container is being written; gives the archive's path and
        its identity before."""
        archive = os.path.join(program.home, ARCHIVE_NAME)
        before = identity(archive)
        start_encrypting_alone(program, BIG_FILE_NAME)
        wait_files(program, "the encryption writing its container", lambda: container_stage(program.home))
        return archive, before

    def idle_signals(self):
        notes = []
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            program = self.launch()
            # A SIGPIPE is not an ending: the program goes on, its window answering.
            program.process.send_signal(signal.SIGPIPE)
            time.sleep(NO_EFFECT_SECONDS)
            program.wait_for("the main screen still shown after a SIGPIPE", Shows(main_screen()), timeout=0)
            program.process.send_signal(ending)
            notes.append(f"{ending.name} {ends(program, ending.name, 5.0):.1f} s")
        return "SIGPIPE ignored, then ended with exit code 0: " + ", ".join(notes)

    def sigterm_while_encrypting(self):
        program = self.launch()
        home = program.home
        archive = os.path.join(home, ARCHIVE_NAME)
        self.select_alone(program, BIG_FILE_NAME)
        start_encrypting_alone(program, BIG_FILE_NAME)
        program.wait_for("the first encryption's result",
                         result_screen(True, "Chiffrement réussi", "Fichier créé : " + isolated(archive)),
                         timeout=REACH_SECONDS)
        self.archive = os.path.join(self.large, ARCHIVE_NAME)
        os.link(archive, self.archive)

        # The same file again, over the archive just made; the signal comes while the container
        # is being written.
        program.click("push button", "Nouvelle opération")
        program.wait_for("the main screen, the big file still selected",
                         Shows(main_screen([item(file_row(home, BIG_FILE_NAME))])))
        archive, before = self.encrypt_over_archive(program)
        program.process.send_signal(signal.SIGTERM)
        seconds = ends(program, "SIGTERM during the encryption", ENDING_SECONDS)
        left_behind(program, archive, before)
        return f"ended {seconds:.1f} s after SIGTERM in the container stage"

    def restore_until_extracting(self, program):
        """From the main screen: the restore of the archive in the home, until the file it
        extracts has begun to be written, in clear, inside the extraction folder beside the
        destination; gives the archive's path, its identity before, the destination and the
        bytes extracted by then."""
        home = program.home
        archive = os.path.join(home, ARCHIVE_NAME)
        before = identity(archive)
        restored = os.path.join(home, RESTORED_NAME)
        self.select_alone(program, ARCHIVE_NAME)
        start_restoring_alone(program, RESTORED_NAME)

        def extracting():
            for folder in temporaries(home):
                written = os.path.join(folder, "contenu", BIG_FILE_NAME)
                if os.path.isfile(written) and os.path.getsize(written) > 0:
                    return os.path.getsize(written)
            return 0

        written = wait_files(program, "the restore writing the file it extracts", extracting)
        return archive, before, restored, written

    def sigterm_while_restoring(self):
        program = self.launch()
        archive, before, restored, written = self.restore_until_extracting(program)
        program.process.send_signal(signal.SIGTERM)
        seconds = ends(program, "SIGTERM during the restore", ENDING_SECONDS)
        left_behind(program, archive, before)
        if os.path.exists(restored):
            raise StepFailure(f"nothing restored after SIGTERM; found {restored}")
        return f"ended {seconds:.1f} s after SIGTERM, {written >> 20} MiB extracted by then"

    def close_while_blocked(self):
        # The shim recognises the file by its inode: the link in the home is the same file.
        stalled = os.path.join(self.run.desktop.work, "bloque.txt")
        with open(stalled, "wb") as out:
            out.write(b"jamais lu\n")
        program = self.launch(LD_PRELOAD=self.stalled_read, NOCTAVEL_E2E_STALLED_FILE=stalled)
        home = program.home
        os.link(stalled, os.path.join(home, "bloque.txt"))
        name = "bloque.txt"
        choose_alone(self.run, [], listed(*self.rows(program), file_row(home, name)), name,
                     item(file_row(home, name)))
        start_encrypting_alone(program, name)
        wait_files(program, "the encryption packing the blocked file", lambda: temporaries(home))
        program.close()
        seconds = ends(program, "the close request", CLOSE_WAIT_SECONDS + EXIT_MARGIN_SECONDS)
        if os.path.exists(os.path.join(home, name + ".enc")):
            raise StepFailure(f"no output after the close; found {name}.enc")
        # The engine never came back from its read: its spill file (encrypted under a key that
        # only the ended process held) is what it could not remove.
        left = [os.path.basename(path) for path in temporaries(home)]
        for path in temporaries(home):
            os.remove(path)
        return f"ended {seconds:.1f} s after the close request, leaving {', '.join(left) or 'nothing'}"

    def ended(self, output, restoring, ending):
        """The X server stopped (DISPLAY_LOST), or SIGTERM, during an encryption over the archive
        or during the archive's restore, the program's standard descriptors given as `output`
        (one of OUTPUTS) says; a new X server is there afterwards."""
        desktop = self.run.desktop
        display_lost = ending == DISPLAY_LOST
        operation = "restore" if restoring else "encryption"
        try:
            with OUTPUTS[output](desktop.work) as given:
                program = self.launch(given)
                if restoring:
                    archive, before, restored, _ = self.restore_until_extracting(program)
                else:
                    self.select_alone(program, BIG_FILE_NAME)
                    archive, before = self.encrypt_over_archive(program)
                if given.client_message:
                    program.send_client_message("NOCTAVEL_E2E_UNKNOWN")
                    time.sleep(NO_EFFECT_SECONDS)
                    program.wait_for(f"the {operation} still running after a client message of an unknown type",
                                     progress_screen(not restoring), timeout=0)
                if display_lost:
                    desktop.stop_display()
                else:
                    program.process.send_signal(signal.SIGTERM)
                # The toolkit ends the program with 1 when its display connection breaks.
                seconds = ends(program, f"{ending} during the {operation}", ENDING_SECONDS,
                               code=1 if display_lost else 0)
        finally:
            if display_lost:
                desktop.restart_display()
        left_behind(program, archive, before)
        if restoring and os.path.exists(restored):
            raise StepFailure(f"nothing restored after {ending}; found {restored}")
        return f"ended {seconds:.1f} s after {'the X server' if display_lost else ending}, with exit code " \
               f"{program.process.returncode}"

    def encryption_past_file_size_limit(self):
        """The encryption of the big file over the archive, under a file-size limit that its
        spill file passes: its failure names the output."""
        program = self.launch(Given(before_exec=file_size_limit(OPERATION_FILE_SIZE_LIMIT)))
        archive = os.path.join(program.home, ARCHIVE_NAME)
        before = identity(archive)
        self.select_alone(program, BIG_FILE_NAME)
        failure = result_screen(False, "Fichier trop volumineux", TOO_LARGE + isolated(archive))
        start_encrypting_alone(program, BIG_FILE_NAME, result=failure)
        program.wait_for("the failure of the encryption past the file-size limit", failure, timeout=REACH_SECONDS)
        left_behind(program, archive, before)
        return "failed, naming the archive, nothing left"

    def restore_past_file_size_limit(self):
        """The restore of an archive of zeros (made first, without a limit) under a file-size
        limit that the file it restores passes: its failure names that file."""
        program = self.launch()
        home = program.home
        zeros = os.path.join(home, ZEROS_NAME)
        with open(zeros, "wb") as out:
            out.truncate(ZEROS_SIZE)
        rows = listed(*self.rows(program), file_row(home, ZEROS_NAME))
        choose_alone(self.run, [], rows, ZEROS_NAME, item(file_row(home, ZEROS_NAME)))
        start_encrypting_alone(program, ZEROS_NAME)
        archive = zeros + ".enc"
        program.wait_for("the encryption of the zeros", result_screen(True, "Chiffrement réussi",
                                                                      "Fichier créé : " + isolated(archive)),
                         timeout=REACH_SECONDS)
        program.stop()

        program = self.launch(Given(before_exec=file_size_limit(OPERATION_FILE_SIZE_LIMIT)))
        home = program.home
        os.link(archive, os.path.join(home, os.path.basename(archive)))
        archive = os.path.join(home, os.path.basename(archive))
        before = identity(archive)
        restored = os.path.join(home, ZEROS_NAME + "_dechiffre")
        archive_row = file_row(home, os.path.basename(archive))
        choose_alone(self.run, [], listed(*self.rows(program), archive_row), os.path.basename(archive),
                     item(archive_row))
        failure = result_screen(False, "Fichier trop volumineux", TOO_LARGE + isolated(ZEROS_NAME))
        start_restoring_alone(program, os.path.basename(restored), result=failure)
        program.wait_for("the failure of the restore past the file-size limit", failure, timeout=REACH_SECONDS)
        left_behind(program, archive, before)
        if os.path.exists(restored):
            raise StepFailure(f"nothing restored past the file-size limit; found {restored}")
        return "failed, naming the file restored, nothing left"

    def browser_outputs(self):
        """The browser that "Made with Qt" starts, the program's standard output and error on a
        pipe: the browser gets that pipe, blocking."""
        read_end, write_end = os.pipe()
        given = f"pipe:[{os.fstat(write_end).st_ino}]"
        try:
            program = self.launch(Given(write_end))
            program.click("label", "i")
            program.click("link", "Made with Qt")
            record = self.run.opened_urls + ".outputs"
            deadline = time.monotonic() + 5
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.05)
        finally:
            os.close(write_end)
            os.close(read_end)
        found = open(record).read().split("\n")[:2] if os.path.exists(record) else []
        for line in found:
            descriptor, link, flags = line.split()
            if link != given or int(flags, 8) & os.O_NONBLOCK:
                raise StepFailure(f"the browser's descriptor {descriptor} on the program's own output {given}, "
                                  f"blocking; it is on {link}, flags {flags}")
        if len(found) != 2:
            raise StepFailure(f"the browser started, saying what its outputs are; it said {found}")
        os.remove(record)
        return f"its output and error on {given}, blocking"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the noctavel_gui program to run")
    parser.add_argument("--out", required=True, help="folder for screenshots and the run's files")
    parser.add_argument("--stalled-read", required=True, help="the stalled_read shim, built as a shared library")
    parser.add_argument("--only", metavar="SLUG", nargs="+",
                        help="run only the steps whose names (as their screenshots name them) begin so, and "
                             "the step that makes the archive")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    started = time.monotonic()
    with Desktop(args.out) as desktop:
        print(f"noctavel_gui on display {desktop.display}", flush=True)
        run = Run(desktop, os.path.abspath(args.app), {}, 0)
        endings = Endings(run, os.path.abspath(args.stalled_read))
        # Each step but the first two needs the archive that the second makes.
        steps = [
            ("a SIGPIPE, then SIGTERM, SIGHUP or SIGINT, to an idle program", "idle-signals", endings.idle_signals),
            ("SIGTERM during the encryption of a 1 GiB file", "sigterm-encrypting", endings.sigterm_while_encrypting),
            ("SIGTERM during its restore", "sigterm-restoring", endings.sigterm_while_restoring),
            ("a close while the engine is blocked", "close-blocked", endings.close_while_blocked),
        ]
        for number, (restoring, output) in enumerate(DISPLAY_LOSSES, 1):
            operation = "a restore's extraction" if restoring else "an encryption"
            steps.append((f"the X server stopped during {operation}, the output on {output}",
                          f"display-lost-{number}",
                          functools.partial(endings.ended, output, restoring, DISPLAY_LOST)))
        for number, output in enumerate(OUTPUTS_ENDED, 1):
            for restoring, ending in ENDED:
                operation = "a restore's extraction" if restoring else "an encryption"
                what = "the X server stopped" if ending == DISPLAY_LOST else ending
                steps.append((f"{what} during {operation}, with {output}",
                              f"output-{number}-{'restore' if restoring else 'encryption'}-{ending.split()[-1]}",
                              functools.partial(endings.ended, output, restoring, ending)))
        steps += [
            ("a file-size limit passed by an encryption", "limit-encrypting", endings.encryption_past_file_size_limit),
            ("a file-size limit passed by a restore", "limit-restoring", endings.restore_past_file_size_limit),
            ("the browser started from the information screen", "browser-outputs", endings.browser_outputs),
        ]
        for index, (label, slug, action) in enumerate(steps):
            if args.only and index != 1 and not slug.startswith(tuple(args.only)):
                continue
            if index >= 2 and endings.archive is None:
                print(f"  {label}: not run (no archive was made)", flush=True)
                continue
            run.attempt(label, slug, action)
            if run.program is not None:
                run.program.stop()

    return run.outcome(started)


if __name__ == "__main__":
    sys.exit(main())
