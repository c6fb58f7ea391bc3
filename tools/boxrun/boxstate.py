#!/usr/bin/python3
"""What the simulated box shows, read from its own reports: the updater's and
the client's lines in updater.log, the demo server's in rui_test_server.log,
and whether the box is in standby where the log has not said it yet (the
status "In Standby" as the broker has it, or the updater's standby marker).

The run's supervisor (boxrun.py) feeds it the lines as they come;
scripts/offer-update.sh asks it once (`boxstate.py ROOT`), which reads the
logs whole and prints the state as one word. Both read the box through this
one table, so what the run prints and what the offer says agree.

States, the first that holds:
  update       the update's progress: from its start until the updater
               starts again after the reboot
  standby      from the updater's entry into low power until it leaves it;
               the client is gone, and an offer or notice it showed with it
  hibernating  from the client's entry into hibernation until its exit: it
               shows nothing, an offer made meanwhile neither
  offer        an update offer waits for the user's answer
  notice       the one-time RVU TV notice, until the box leaves the client
               or connects to its server
  demo         the demo server's screen, once it has been drawn
  starting     on its way to its first screen
"""
import os
import sys

# The lines that change a state, as awk would match them: each rule whose
# text the line holds (ends with, for "end") applies, in this order.
_RULES = (
    ("end", " - performing", {"update": True, "offer": False}),
    ("end", " - performing update", {"update": True, "offer": False}),
    ("end", "Starting in standby", {"update": False, "offer": False}),
    ("end", "Update client started", {"update": False, "offer": False}),
    ("end", "Update available - prompting the user", {"offer": True}),
    ("in", "Message received: [", {"offer": False}),
    ("in", "Retrying update in [", {"offer": False}),
    ("end", "Entering hibernation mode", {"hibernating": True, "notice": False}),
    ("end", "Exiting hibernation mode", {"hibernating": False}),
    ("in", "Going into low power", {"lowpower": True, "lowpower_said": True, "hibernating": False, "notice": False}),
    ("in", "Leaving low power", {"lowpower": False, "lowpower_said": True}),
    ("in", "startProvider: element=[com.vexacom.rvu.Detect]", {"notice": True}),
)


class BoxState:
    """The table, fed line by line."""

    def __init__(self):
        self.update = False
        self.offer = False
        self.hibernating = False
        self.notice = False
        self.lowpower = False
        self.lowpower_said = False   # the log has told low power either way
        self.standby_asked = False   # the box's own word where the log has not
        self.connected = False       # the demo server has a channel from the box
        self.drawn = False           # the demo server has drawn its first screen
        self.not_started = None      # the updater's line of a client that could not start

    def updater_line(self, line):
        """A line of updater.log, without its end of line."""
        for where, text, effect in _RULES:
            if line.endswith(text) if where == "end" else text in line:
                self.__dict__.update(effect)
        # A start of the client that never ran the program (status 127).
        if self.not_started is None and line.endswith("] ended with status 0x7f00"):
            self.not_started = line

    def demo_line(self, line):
        """A line of rui_test_server.log."""
        if '"event": "channel"' in line:
            self.connected = True
        if '"drawn"' in line:
            self.drawn = True

    def shown(self):
        lowpower = self.lowpower if self.lowpower_said else self.standby_asked
        if self.update:
            return "update"
        if lowpower:
            return "standby"
        if self.hibernating:
            return "hibernating"
        if self.offer:
            return "offer"
        if self.notice and not self.connected:
            return "notice"
        return "demo" if self.drawn else "starting"


def _lines(path):
    try:
        with open(path, "rb") as log:
            for raw in log:
                if not raw.endswith(b"\n"):
                    return   # being written: read once whole, as the run reads it
                yield raw[:-1].decode("utf-8", "replace")
    except OSError:
        return


def read(root):
    """The state of the box under root, from its logs as they are now; the
    standby marker stands in for the broker's word, and the client's
    hibernation marker, which it keeps from the moment it goes down into
    hibernation, for a line its log may not hold yet."""
    state = BoxState()
    storage = os.path.join(root, "media", "storage")
    state.standby_asked = os.path.exists(os.path.join(storage, "standby"))
    for line in _lines(os.path.join(root, "logs", "rui_test_server.log")):
        state.demo_line(line)
    for line in _lines(os.path.join(root, "logs", "updater.log")):
        state.updater_line(line)
    if os.path.exists(os.path.join(storage, "hibernate")):
        state.hibernating = True
    return state.shown()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: boxstate.py ROOT", file=sys.stderr)
        sys.exit(2)
    print(read(sys.argv[1]))
