#!/usr/bin/env python3
"""The installer's window on the accessibility bus, read as a screen reader reads it (pyatspi): a
frame named by the title; the status as a label named by its whole text; the progress bar named
"Download progress" with the percentage as its value, whose Increase and Decrease actions change
nothing; the buttons with their names and keys; a notification that announces. Through one install
that fails, is retried and fails as outdated, each new status is announced once (the notification
appears, named by the text), and repeats, percentages and the bar tell nothing more.

usage: atspi_tree_test.py SCRIPTED_WINDOW ARTIFACTS LOCALES_JSON"""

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


def main():
    program, artifacts, locales = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(locales, encoding="utf-8") as file:
        text = json.load(file)["en"]
    session = Session(program, environment={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
                      artifacts=artifacts)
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
        check(bar.name == "Download progress", "the bar has its own name: " + bar.name)
        check(status.getAttributes() == [] and bar.getAttributes() == [],
              "Qt 6.4 gives no object attributes (live-region politeness) to tell")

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
            ("the download page does not open", lambda: press(retry), [], text["outdated"]),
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
            check(bar.name == "Download progress", what + ": the bar keeps its name")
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
            if what == "the installer is outdated":
                check(retry.name == text["openDownloadPage"] and
                      actions(retry).get("Press") == "Return",
                      "Retry opens the download page with Return: " + retry.name + " " +
                      str(actions(retry)))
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
