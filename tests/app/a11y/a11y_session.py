"""A desktop session of the tests' own for the installer's window: an X server with a window
manager, the accessibility bus on the session bus that dbus-run-session gave this process, and the
scripted window (scripted_window.cpp) driven through its standard input. Everything lives in a
temporary folder and ends with the session; nothing uses the machine's own buses or home."""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # what ctest is told to read as a skip


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def skip(message):
    print("SKIPPED: " + message, flush=True)
    sys.exit(SKIP)


class Session:
    def __init__(self, window_program, language="en", environment=None, artifacts=None):
        self.artifacts = artifacts
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            fail("no session bus of its own: run under dbus-run-session")
        self.folder = tempfile.mkdtemp(prefix="corvane-a11y-")
        self.processes = []
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        os.environ.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "NO_AT_BRIDGE": "0",
        })
        os.environ.pop("WAYLAND_DISPLAY", None)
        self._start_display()
        self.start("openbox", ["openbox", "--sm-disable"])
        self._wait_for_window_manager()
        self.start("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self._wait_for_accessibility_bus()
        self.window_program = window_program
        self.language = language
        self.window_environment = dict(environment or {})
        self.window = None
        self.lines = queue.Queue()

    def _start_display(self):
        read, write = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            fail("Xvfb did not start: " + self.log("xvfb"))
        os.environ["DISPLAY"] = ":" + number.decode().strip()

    def _wait_for_window_manager(self):
        # A window mapped before openbox manages the screen is never given the focus.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   capture_output=True, text=True)
            if "window id" in found.stdout:
                return
            time.sleep(0.1)
        fail("openbox did not start: " + self.log("openbox"))

    def _wait_for_accessibility_bus(self):
        # Asked only once the launcher started above owns its name: a call to the name before
        # that would have the session bus start a second launcher, and two accessibility buses.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            owned = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.a11y.Bus"], capture_output=True, text=True)
            if owned.returncode == 0 and "boolean true" in owned.stdout:
                found = subprocess.run(
                    ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                     "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
                if found.returncode == 0 and "unix:" in found.stdout:
                    return
            time.sleep(0.2)
        fail("the accessibility bus did not start: " + self.log("at-spi-bus"))

    def start(self, name, command, **options):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, **options)
        self.processes.append((name, process))
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), "rb") as file:
                return file.read().decode(errors="replace")
        except OSError:
            return ""

    def launch(self):
        """Starts the window; it begins its first attempt as it appears."""
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", **self.window_environment)
        log = open(os.path.join(self.folder, "window.log"), "wb")
        self.window = subprocess.Popen([self.window_program, self.language],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=log, env=environment, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self.expect_line("ready")

    def _read(self):
        for line in self.window.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect_line(self, wanted, timeout=30):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            fail("the window did not answer " + repr(wanted) + ": " + self.log("window"))
        if line != wanted:
            fail("the window answered " + repr(line) + ", not " + repr(wanted) + ": " +
                 self.log("window"))

    def send(self, command):
        """Runs one command of the window's script and waits until the window has shown it."""
        self.window.stdin.write(command + "\n")
        self.window.stdin.flush()
        self.expect_line("done " + command)

    def wait_for_window_exit(self, timeout=60):
        try:
            return self.window.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail("the window did not quit")

    def close(self):
        if self.window and self.window.poll() is None:
            self.window.kill()
            self.window.wait()
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.artifacts:
            os.makedirs(self.artifacts, exist_ok=True)
            for name in os.listdir(self.folder):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(self.folder, name), self.artifacts)
        shutil.rmtree(self.folder, ignore_errors=True)
