#!/usr/bin/env python3
"""What the Orca screen reader speaks while the installer's window goes through an install that
fails, is retried with Return, fails as outdated, and is quit with Return on Quit, as its user
would do it with the keyboard: from Orca's own debug log, the checking text, the downloading text,
the failure text and the button that has the focus after it (Try Again), which Return then
presses; after the retry the verifying and installing texts; the outdated text and the focused
Open Download Page, which Return presses (here no browser opens, and the window says so); then
Quit, named as Shift+Tab reaches it, which Return presses, and the window ends. Each in this order,
in the language given (English by default). Where Orca cannot start here the test is skipped.

usage: orca_speech_test.py SCRIPTED_WINDOW ARTIFACTS LOCALES_JSON [LANGUAGE]"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import Session, fail, skip  # noqa: E402

SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)' ?(\{.*\})?$", re.DOTALL)
ENTRY = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ")


class DebugLog:
    """Orca's debug log as Orca writes it. Orca writes it to a terminal (a pseudo-terminal of this
    test), which Python gives line by line where a file would get it in blocks; every line is kept
    in `path` too."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.lock = threading.Lock()
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.terminal = os.ttyname(self.slave)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        with open(self.path, "wb") as copy:
            while True:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                copy.write(chunk)
                copy.flush()
                pending += chunk
                *complete, pending = pending.split(b"\n")
                with self.lock:
                    self.lines.extend(line.decode(errors="replace").rstrip("\r")
                                      for line in complete)

    def close(self):
        os.close(self.slave)
        os.close(self.master)

    def spoken(self):
        """Every text Orca sent to speech, in order. A text with a line break in it goes on over
        the lines that follow (which the log indents), until one closes it; a new entry of the log
        ends it in any case."""
        with self.lock:
            lines = list(self.lines)
        texts = []
        pending = None
        for line in lines:
            if pending is not None and ENTRY.match(line):
                pending = None
            if pending is None:
                if "SPEECH OUTPUT: '" not in line:
                    continue
                pending = line
            else:
                pending += "\n" + line.strip()
            match = SPOKEN.search(pending)
            if match:
                texts.append(match.group(1))
                pending = None
        return texts

    def wait_until_spoken(self, text, since, timeout):
        """The index of the first utterance from `since` on that holds `text`, once spoken; None
        when none comes in time."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            spoken = self.spoken()
            for index in range(since, len(spoken)):
                if text in spoken[index]:
                    return index
            time.sleep(0.1)
        return None


def main():
    program, artifacts, locales = sys.argv[1], sys.argv[2], sys.argv[3]
    language = sys.argv[4] if len(sys.argv) > 4 else "en"
    with open(locales, encoding="utf-8") as file:
        text = json.load(file)[language]
    orca = shutil.which("orca")
    if orca is None:
        skip("Orca is not installed (Debian package orca)")
    if shutil.which("xdotool") is None:
        skip("xdotool is not installed")
    session = Session(program, language=language, artifacts=artifacts)
    log = DebugLog(os.path.join(session.folder, "orca-debug.log"))
    try:
        # Orca refuses to start beside another Orca of the same user anywhere on the machine (and
        # --replace would kill those): as root it gets a process namespace of its own, where it
        # is the only one.
        command = [orca, "--debug-file=" + log.terminal]
        if os.geteuid() == 0 and subprocess.run(
                ["unshare", "--pid", "--fork", "--mount-proc", "true"]).returncode == 0:
            command = ["unshare", "--pid", "--fork", "--mount-proc"] + command
        reader = session.start("orca", command)
        if log.wait_until_spoken("Screen reader on", 0, 60) is None:
            skip("Orca did not start here (exit status %s): %s" %
                 (reader.poll(), session.log("orca")[-2000:]))

        def key(*names):
            return lambda: subprocess.run(["xdotool", "key"] + list(names), check=True)

        def nothing():
            pass

        # Each step, then the text Orca must speak because of it (a part of the utterance).
        downloading = text["downloading"] + " 42% · 3.3 MB/s"
        steps = [
            ("launch", session.launch, text["checking"]),
            ("the download begins", lambda: session.send("report downloading 42 3500000"),
             downloading),
            ("the attempt fails", lambda: session.send("fail failed"), text["failed"]),
            ("the focus is on Try Again", nothing, text["retry"]),
            ("Return presses Try Again", key("Return"), text["checking"]),
            ("verifying", lambda: session.send("report verifying"), text["verifying"]),
            ("installing", lambda: session.send("report installing"), text["installing"]),
            ("the installer is outdated", lambda: session.send("fail outdated"),
             text["outdated"]),
            ("the focus is on Open Download Page", nothing, text["openDownloadPage"]),
            ("Return presses Open Download Page", key("Return"),
             text["downloadPageUnavailable"]),
            ("Shift+Tab reaches Quit", key("shift+Tab"), text["quit"]),
        ]
        # Each text after the one before it: what a step makes Orca say can follow at once what
        # the step before made it say.
        position = len(log.spoken())
        for what, act, expected in steps:
            act()
            found = log.wait_until_spoken(expected, position, 20)
            if found is None:
                fail("%s: Orca did not speak %r; it spoke %r" %
                     (what, expected, log.spoken()[position:]))
            position = found + 1
        # Return on Quit ends the window.
        key("Return")()
        check = session.wait_for_window_exit()
        os.killpg(reader.pid, signal.SIGTERM)
        try:
            reader.wait(timeout=20)
        except subprocess.TimeoutExpired:
            reader.kill()
            reader.wait()
        utterances = log.spoken()
        print("Orca spoke, in order:", flush=True)
        for utterance in utterances:
            print("  " + utterance, flush=True)
        if check != 0:
            fail("Return on Quit did not end the window cleanly: %s" % check)
        # The required texts as a subsequence of what was spoken, each once where it came.
        position = 0
        for what, _, expected in steps:
            found = next((index for index in range(position, len(utterances))
                          if expected in utterances[index]), None)
            if found is None:
                fail("%s: Orca did not speak %r after %r" %
                     (what, expected, utterances[position - 1] if position else "the start"))
            position = found + 1
        # Repeats are not spoken again: the failure text once, the checking text once per attempt.
        for expected, times in [(text["failed"], 1), (text["checking"], 2),
                                (text["verifying"], 1), (text["installing"], 1)]:
            count = sum(1 for utterance in utterances if expected in utterance)
            if count != times:
                fail("Orca spoke %r %d times, not %d" % (expected, count, times))
        print("Orca spoke every state once, in order", flush=True)
    finally:
        session.close()
        log.close()


main()
