#!/usr/bin/env python3
"""What the Orca screen reader speaks while the installer's window goes through an install that
fails once and succeeds after Retry (pressed with Return, as its user would): from Orca's own
debug log, the checking text, the downloading text, the failure text and, after Retry, the
verifying and installing texts, in this order. Where Orca cannot start here the test is skipped.

usage: orca_speech_test.py SCRIPTED_WINDOW ARTIFACTS LOCALES_JSON"""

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

SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(\{.*\})?$")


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
        """Every text Orca sent to speech, in order."""
        with self.lock:
            lines = list(self.lines)
        return [match.group(1) for match in map(SPOKEN.search, lines) if match]

    def wait_until_spoken(self, text, since, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in utterance for utterance in self.spoken()[since:]):
                return True
            time.sleep(0.1)
        return False


def main():
    program, artifacts, locales = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(locales, encoding="utf-8") as file:
        text = json.load(file)["en"]
    orca = shutil.which("orca")
    if orca is None:
        skip("Orca is not installed (Debian package orca)")
    if shutil.which("xdotool") is None:
        skip("xdotool is not installed")
    session = Session(program, artifacts=artifacts)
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
        if not log.wait_until_spoken("Screen reader on", 0, 60):
            skip("Orca did not start here (exit status %s): %s" %
                 (reader.poll(), session.log("orca")[-2000:]))

        # Each step, then the text Orca must speak because of it (a part of the utterance).
        downloading = text["downloading"] + " 42% · 3.3 MB/s"
        steps = [
            ("launch", session.launch, text["checking"]),
            ("the download begins", lambda: session.send("report downloading 42 3500000"),
             downloading),
            ("the attempt fails", lambda: session.send("fail failed"), text["failed"]),
            ("Return presses Retry",
             lambda: subprocess.run(["xdotool", "key", "Return"], check=True), text["checking"]),
            ("verifying", lambda: session.send("report verifying"), text["verifying"]),
            ("installing", lambda: session.send("report installing"), text["installing"]),
        ]
        for what, act, expected in steps:
            before = len(log.spoken())
            act()
            if not log.wait_until_spoken(expected, before, 20):
                fail("%s: Orca did not speak %r; it spoke %r" %
                     (what, expected, log.spoken()[before:]))
        session.send("succeed")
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
            fail("the window did not quit cleanly after the install: %s" % check)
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
