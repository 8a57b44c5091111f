#!/usr/bin/env python3
"""The installer's window on the accessibility bus, read as a screen reader reads it (pyatspi): a
frame named by the title; the status as a label named by its whole text; the progress bar named
by its own text ("Download progress") with the percentage as its value, whose Increase and
Decrease actions change nothing; the buttons with their names and keys; a notification that announces. Through one install
that fails, is retried and fails as outdated, each new status is announced once (the notification
appears, named by the text), and repeats, percentages and the bar tell nothing more; after each
failure the focus is on the button that comes next. A download page that cannot be opened is told
each time, with its address. The application's locale is the table's language. All in the
language given (German by default: not the machine's own).

usage: atspi_tree_test.py SCRIPTED_WINDOW ARTIFACTS LOCALES_JSON [LANGUAGE]"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import Session, fail  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)


class Events:
    """What the window tells the bus: each event as (kind, role, name, detail)."""

    kinds = ["object:state-changed:showing", "object:property-change:accessible-name",
             "object:property-change:accessible-description",
             "object:property-change:accessible-value"]

    def __init__(self, pyatspi, glib, pid):
        self.pyatspi = pyatspi
        self.context = glib.MainContext.default()
        self.pid = pid
        self.seen = []
        for kind in self.kinds:
            pyatspi.Registry.registerEventListener(self._record, kind)

    def _record(self, event):
        try:
            if event.host_application.get_process_id() != self.pid():
                return
            self.seen.append((event.type, event.source.getRoleName(), event.source.name,
                              event.detail1))
        except Exception as error:  # an object gone since: recorded as such
            self.seen.append((event.type, "gone", str(error), 0))

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while self.context.iteration(False):
                pass
            time.sleep(0.02)

    def announcements(self, events=None):
        return [name for kind, role, name, detail in (self.seen if events is None else events)
                if kind == "object:state-changed:showing" and role == "notification" and detail]

    def take(self, expected, quiet=1.0, timeout=20):
        """Waits until `expected` announcements have come (and a quiet while for any more)."""
        end = time.monotonic() + timeout
        while len(self.announcements()) < expected and time.monotonic() < end:
            self.pump(0.05)
        self.pump(quiet)
        taken, self.seen = self.seen, []
        return taken


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def application_locale(pid):
    """What the application of process `pid` answers on the accessibility bus when asked its
    locale (org.a11y.atspi.Application.GetLocale, for messages)."""
    from gi.repository import Gio, GLib
    session_bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session_bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", None, GLib.VariantType("(s)"),
                                    Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(name, path, interface, method, arguments, reply):
        return bus.call_sync(name, path, interface, method, arguments, GLib.VariantType(reply),
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]

    for name in call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListNames", None, "(as)"):
        if not name.startswith(":"):
            continue
        try:
            owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
        except GLib.Error:
            continue
        if owner == pid:
            return call(name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
                        "GetLocale", GLib.Variant("(u)", (0,)), "(s)")
    return None


def main():
    program, artifacts, locales = sys.argv[1], sys.argv[2], sys.argv[3]
    language = sys.argv[4] if len(sys.argv) > 4 else "de"
    with open(locales, encoding="utf-8") as file:
        text = json.load(file)[language]
    session = Session(program, language=language,
                      environment={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, artifacts=artifacts)
    try:
        import pyatspi
        from gi.repository import GLib
        events = Events(pyatspi, GLib, lambda: session.window.pid)
        session.launch()
        launched = events.take(1)

        application = None
        end = time.monotonic() + 20
        while application is None and time.monotonic() < end:
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.get_process_id() == session.window.pid:
                    application = candidate
            events.pump(0.1)
        if application is None:
            fail("the window's application is not on the accessibility bus")

        frames = [child for child in application if child.getRole() == pyatspi.ROLE_FRAME]
        check(len(frames) == 1 and application.childCount == 1,
              "one top level, a frame: " + str([c.getRoleName() for c in application]))
        frame = frames[0]
        check(frame.name == text["title"], "the frame is named by the title: " + frame.name)

        def one(role):
            found = [node for node in descendants(frame) if node.getRole() == role]
            check(len(found) >= 1, "no " + pyatspi.Accessible.getRoleName(found[0])
                  if found else "no object of role " + str(role))
            return found
        status = one(pyatspi.ROLE_LABEL)[0]
        announcer = one(pyatspi.ROLE_NOTIFICATION)[0]
        bar = one(pyatspi.ROLE_PROGRESS_BAR)[0]
        buttons = {button.name: button for button in one(pyatspi.ROLE_PUSH_BUTTON)}
        check(sorted(buttons) == sorted([text["quit"], text["retry"]]),
              "the buttons keep their names: " + str(sorted(buttons)))
        quit_button, retry = buttons[text["quit"]], buttons[text["retry"]]

        check(events.announcements(launched) == [text["checking"]],
              "launching announces the checking text once: " + str(events.announcements(launched)))
        check(status.name == text["checking"], "the status is named by its text: " + status.name)
        check(announcer.name == text["checking"], "the notification is named by what it said")
        check(not announcer.getState().contains(pyatspi.STATE_FOCUSABLE),
              "the notification takes no focus")
        extent = announcer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check((extent.width, extent.height) == (0, 0), "the notification takes no room: " +
              str((extent.width, extent.height)))
        check(bar.name == text["downloadProgress"], "the bar has its own name: " + bar.name)
        check(status.getAttributes() == [] and bar.getAttributes() == [],
              "Qt 6.4 gives no object attributes (live-region politeness) to tell")

        # The window's language: the application's locale (Application.GetLocale, which Qt
        # answers with the default locale). Qt 6.4's bridge has no per-object locale (the
        # Accessible interface's Locale property, which get_object_locale() reads): where that
        # check fails, the bridge has gained one, and it should ask for the language instead.
        locale = application_locale(session.window.pid)
        check(locale is not None and locale.split("_")[0] == language.split("-")[0],
              "the application's locale is the table's language: " + str(locale))
        try:
            object_locale = frame.get_object_locale()
        except GLib.Error as error:
            object_locale = None
            print("get_object_locale(): " + str(error), flush=True)
        version = application.get_toolkit_version()
        print("Qt %s: application locale %r, object locale %r" % (version, locale, object_locale),
              flush=True)
        check(not object_locale,
              "Qt %s gives objects a locale (%r): ask for the table's language" %
              (version, object_locale))

        def actions(node):
            action = node.queryAction()
            return {action.getName(i): action.getKeyBinding(i) for i in range(action.nActions)}
        check(actions(quit_button).get("Press") == "Esc",
              "Quit is pressed with Escape: " + str(actions(quit_button)))
        check(not retry.getState().contains(pyatspi.STATE_ENABLED), "Retry waits, disabled")

        def downloading(percent):
            return text["downloading"] + " %d%% · 3.3 MB/s" % percent

        def press(button):
            action = button.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            check("Press" in names, button.name + " can be pressed: " + str(names))
            action.doAction(names.index("Press"))

        unopened = text["downloadPageUnavailable"] + "\nhttps://corvane.app/download"

        # Each step: what it does, then the announcements it makes and the status it leaves.
        steps = [
            ("the checking value again", lambda: session.send("report checking"), [],
             text["checking"]),
            ("the download begins", lambda: session.send("report downloading 42 3500000"),
             [downloading(42)], downloading(42)),
            ("the download goes on", lambda: session.send("report downloading 43 3500000"),
             [], downloading(43)),
            ("the attempt fails", lambda: session.send("fail failed"), [text["failed"]],
             text["failed"]),
            ("Retry, pressed through the bus", lambda: press(retry), [text["checking"]],
             text["checking"]),
            ("verifying", lambda: session.send("report verifying"), [text["verifying"]],
             text["verifying"]),
            ("installing", lambda: session.send("report installing"), [text["installing"]],
             text["installing"]),
            ("installing again", lambda: session.send("report installing"), [],
             text["installing"]),
            ("the installer is outdated", lambda: session.send("fail outdated"),
             [text["outdated"]], text["outdated"]),
            ("the download page does not open", lambda: press(retry), [unopened], unopened),
            ("the download page again does not open", lambda: press(retry), [unopened],
             unopened),
        ]
        previous = text["checking"]
        for what, act, announced, shown in steps:
            act()
            seen = events.take(len(announced))
            check(events.announcements(seen) == announced,
                  what + ": announced " + str(events.announcements(seen)) + ", not " +
                  str(announced))
            check(status.name == shown, what + ": the status reads " + status.name)
            renamed = [(role, name) for kind, role, name, _ in seen
                       if kind == "object:property-change:accessible-name"]
            # The status when its text changes, the notification when it announces, and Retry
            # when it becomes the download page's button: each once.
            expected_renames = sorted(
                ([("label", shown)] if shown != previous else []) +
                [("notification", name) for name in announced] +
                ([("push button", text["openDownloadPage"])]
                 if what == "the installer is outdated" else []))
            check(sorted(renamed) == expected_renames,
                  what + ": renamed " + str(renamed) + ", not " + str(expected_renames))
            previous = shown
            check(bar.name == text["downloadProgress"], what + ": the bar keeps its name")
            if what == "the download goes on":
                value = bar.queryValue()
                check((value.minimumValue, value.maximumValue, value.currentValue) ==
                      (0, 100, 43), "the bar's value is the percentage: " +
                      str((value.minimumValue, value.maximumValue, value.currentValue)))
                # Qt lists these for anything with a value; on a progress bar they do nothing.
                bar_actions = actions(bar)
                check(sorted(bar_actions) == ["Decrease", "Increase"],
                      "the bar's actions: " + str(bar_actions))
                action = bar.queryAction()
                for index in range(action.nActions):
                    for _ in range(3):
                        action.doAction(index)
                    events.pump(0.3)
                    check(bar.queryValue().currentValue == 43,
                          action.getName(index) + " changes the bar's value to " +
                          str(bar.queryValue().currentValue))
                after = events.take(0, quiet=0.5)
                check(not [event for event in after if event[1] == "progress bar"],
                      "Increase and Decrease tell of no change: " + str(after))
                check(status.name == downloading(43), "nor change the status: " + status.name)
            if what in ("the attempt fails", "the installer is outdated"):
                # What the user can do next has the focus, and no key of its own: Return
                # presses whatever has the focus.
                check(retry.getState().contains(pyatspi.STATE_FOCUSED) and
                      not quit_button.getState().contains(pyatspi.STATE_FOCUSED),
                      what + ": the focus is on " + retry.name)
                check(actions(retry).get("Press") == "",
                      what + ": Retry has no key of its own: " + str(actions(retry)))
            if what == "the installer is outdated":
                check(retry.name == text["openDownloadPage"],
                      "Retry becomes the download page's button: " + retry.name)
                check(not bar.getState().contains(pyatspi.STATE_SHOWING),
                      "the bar is hidden after a failure")

        press(quit_button)
        check(session.wait_for_window_exit() == 0, "Quit ends the window cleanly")
    finally:
        session.close()
    if failures:
        print("%d checks failed" % len(failures), flush=True)
        sys.exit(1)
    print("every check passed", flush=True)


main()
