#!/usr/bin/python3
"""What the box shows, as the table reads it from the box's lines: each case
a sequence of lines (updater.log's, the demo server's, the broker's standby
word) and the state they leave; and the same read from a box root's logs,
as offer-update.sh reads them, with the standby marker for the broker.

usage: boxstate_test.py    (exit status 0 when every case holds)
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxstate  # noqa: E402

NOTICE = "<2> LocalUI.cpp:88: startProvider: element=[com.vexacom.rvu.Detect]"
CHANNEL = '{"event": "channel", "channel": 1}'
DRAWN = '{"event": "drawn", "frame": 0}'
OFFER = "<2> CiaUpdateHandler.cpp:310: Update available - prompting the user"
ANSWERED = "<2> CiaUpdateHandler.cpp:320: Message received: [IPC Update Accepted Event]"
PERFORMING = "<2> CiaUpdateHandler.cpp:200: In autonomous mode - performing update"
STARTED = "<2> updater.cpp:40: Update client started"
HIBERNATE = "<2> LocalUIKeys.cpp:354: Entering hibernation mode"
WAKE = "<2> LocalUIKeys.cpp:367: Exiting hibernation mode"
DOWN = "<2> StandbyService.cpp:90: Going into low power mode"
UP = "<2> StandbyService.cpp:120: Leaving low power mode"
NOT_STARTED = "<1> BootIpcListener.cpp:500: [/box/opt/pavo/bin/pavo -l -e lo] ended with status 0x7f00"

# (name, lines as ("u" updater, "d" demo server, "s" broker's standby word), state)
CASES = (
    ("nothing yet", (), "starting"),
    ("the notice", (("u", NOTICE),), "notice"),
    ("the notice, then connected", (("u", NOTICE), ("d", CHANNEL)), "starting"),
    ("the demo drawn", (("u", NOTICE), ("d", CHANNEL), ("d", DRAWN)), "demo"),
    ("an offer", (("d", DRAWN), ("u", OFFER)), "offer"),
    ("an offer answered", (("d", DRAWN), ("u", OFFER), ("u", ANSWERED)), "demo"),
    ("an update over an offer", (("u", OFFER), ("u", PERFORMING)), "update"),
    ("an update's end at the next start", (("u", PERFORMING), ("u", STARTED)), "starting"),
    ("hibernating over an offer", (("d", DRAWN), ("u", HIBERNATE), ("u", OFFER)), "hibernating"),
    ("hibernating ends the notice", (("u", NOTICE), ("u", HIBERNATE)), "hibernating"),
    ("woken", (("u", HIBERNATE), ("u", WAKE)), "starting"),
    ("standby over hibernating", (("u", HIBERNATE), ("u", DOWN)), "standby"),
    ("standby left", (("u", DOWN), ("u", UP), ("d", DRAWN)), "demo"),
    ("the broker's standby before the log's", (("s", "True"),), "standby"),
    ("the log's word over the broker's", (("s", "True"), ("u", UP)), "starting"),
    ("an update over standby", (("u", DOWN), ("u", PERFORMING)), "update"),
)


def fed(lines):
    state = boxstate.BoxState()
    for kind, line in lines:
        if kind == "u":
            state.updater_line(line)
        elif kind == "d":
            state.demo_line(line)
        else:
            state.standby_asked = line == "True"
    return state


def main():
    failures = []
    for name, lines, expected in CASES:
        got = fed(lines).shown()
        if got != expected:
            failures.append("%s: %s, expected %s" % (name, got, expected))
    # The client that could not start is kept with the updater's line.
    state = fed((("u", NOT_STARTED), ("u", NOTICE)))
    if state.not_started != NOT_STARTED:
        failures.append("a client that could not start: %r" % state.not_started)
    # Read from the logs as they lie, the marker standing for the broker; a
    # line not yet ended is not read.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "logs"))
        os.makedirs(os.path.join(root, "media", "storage"))
        with open(os.path.join(root, "logs", "updater.log"), "w") as log:
            log.write(NOTICE + "\n" + HIBERNATE)
        got = boxstate.read(root)
        if got != "notice":
            failures.append("from the logs, a line without its end: %s, expected notice" % got)
        open(os.path.join(root, "media", "storage", "hibernate"), "w").close()
        got = boxstate.read(root)
        if got != "hibernating":
            failures.append("from the logs with the hibernation marker: %s, expected hibernating" % got)
        open(os.path.join(root, "media", "storage", "standby"), "w").close()
        got = boxstate.read(root)
        if got != "standby":
            failures.append("from the logs with the standby marker: %s, expected standby" % got)
    for failure in failures:
        print("FAILED: " + failure)
    print("%d of %d cases hold" % (len(CASES) + 4 - len(failures), len(CASES) + 4))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
