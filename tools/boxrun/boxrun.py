#!/usr/bin/python3
"""The supervisor of scripts/run.sh's run: it lays out the simulated box
under its root, starts the box's servers and the box itself in the run's
network namespace, tells what the box shows until its first screen, keeps
every process of the run for as long as it runs, and stops it whole.

run.sh installs, builds, takes the box's lock (descriptor 9, which every
process of the run inherits) and makes the namespace, then hands the run to
this program, which keeps run.sh's process id:

  boxrun.py --top CHECKOUT --bin PROGRAMS --root BOX --network net|user

How it holds the run:
- Every process it starts is held by a process handle (a pidfd), which
  cannot come to name another process; its end is read from that handle.
- It is the subreaper of everything the box starts: what the watchdog starts
  on a reboot, and a client whose updater has gone, end under it, and its
  stop finds and ends them.
- Signals are read in the one event loop (eventloop.py), never acted on
  inside a step: a signal that comes while a process is being started is
  taken once that start is done, and the process is among those the stop
  ends.
- One stop, whatever asks for it (Ctrl-C, SIGTERM, SIGHUP, an end the box
  cannot go on without, a step that fails): the box first, then its
  servers, each given GRACE seconds after SIGTERM and then killed, and the
  stop says which. A further signal during the stop kills what is left at
  once. The stop ends with "Stopped." once nothing of the run is left.
- It waits on events: the handles, the logs through inotify (logfollow.py),
  and one long-lived brokerctl that follows the broker's "In Standby" and
  asks the broker and the updater for an answer every few seconds.

Test hooks: PAVO_RUN_TEST_SIGNAL, a comma-separated list of moments at which
the supervisor sends itself SIGINT, as a user's Ctrl-C coming then:
"spawned:NAME" (NAME just started, before its handle is taken) and
"stopping" (the stop has just begun). PAVO_WATCHDOG_PING_MS and
PAVO_WATCHDOG_TIMEOUT_MS give the box's watchdog a shorter ping period and
time-out.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxstate    # noqa: E402
import eventloop   # noqa: E402
import lockholders   # noqa: E402
import logfollow   # noqa: E402

PYTHON = "/usr/bin/python3"
GRACE = 15          # seconds a process has to end on SIGTERM in the stop
SILENCE = 30        # seconds without an answer before a silence is named
FIRST_SCREEN = 90   # seconds the box may take on its own to its first screen
START_WAIT = 120    # seconds a server may take to say it is ready
ASK_EVERY = 5       # seconds between the follower's asks
UI_PORT = 5600      # the demo's remote UI; the broker has 5555 to 5558
PR_SET_CHILD_SUBREAPER = 36

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def q(text):
    """A path or word as a shell reads it back whole."""
    return shlex.quote(str(text))


def say(text, error=False):
    """A line on the run's terminal; one that has gone is no failure."""
    data = (text + "\n").encode()
    fd = 2 if error else 1
    try:
        while data:
            data = data[os.write(fd, data):]
    except OSError:
        pass


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def how_ended(info):
    if info.si_code in (os.CLD_KILLED, os.CLD_DUMPED):
        return "was killed by " + signal_name(info.si_status)
    return "ended with status %d" % info.si_status


class Stop(Exception):
    """A stop was asked: unwinds the run's steps to the stop."""


class Failure(Exception):
    """A step of the run failed; the text says what, in the run's words."""


class Process:
    """A process of the run, held by its handle while it runs."""

    def __init__(self, name, pid, pidfd, log=None, without=None, box=False, adopted=False):
        self.name = name
        self.pid = pid
        self.pidfd = pidfd
        self.log = log
        self.without = without   # what the run does without it; None: it cannot go on
        self.box = box           # the box's own, ended before its servers
        self.adopted = adopted   # came to the run as its subreaper
        self.starting = False    # its end now means it did not start
        self.info = None         # how it ended, once reaped
        self.signalled = None    # the stop's last signal to it

    @property
    def running(self):
        return self.info is None


class BoxRun:
    def __init__(self, top, bin_folder, root, network):
        self.top = top
        self.bin = bin_folder
        self.root = root
        self.network = network
        self.logs = os.path.join(root, "logs")
        self.journal = os.path.join(root, "var", "lib", "watchdog", "journal")
        self.lock = os.path.join(root, "run.lock")
        self.hooks = set(filter(None, os.environ.get("PAVO_RUN_TEST_SIGNAL", "").split(",")))
        self.loop = eventloop.Loop(self._signal)
        self.follower = logfollow.LogFollower()
        self.loop.add_reader(self.follower.fd, self.follower.on_ready)
        self.processes = []        # those that run, and those the stop has to see end
        self.state = boxstate.BoxState()
        self.status = 0            # the run's exit status
        self.stop_asked = False
        self.stopping = False
        self.hurry = False         # a further signal: what is left is killed
        self.asked_ends = set()    # (name, pid) the box said it ends
        self.reboot_ends = set()   # updater pids that end for their reboot
        self.watchdog_started = {}   # pid -> name, what the watchdog's restarts started
        self.updater_pid = None
        self.broker = _Silence(self.loop, self._broker_silent, self._broker_again)
        self.updater = _Silence(self.loop, self._updater_silent,
                                lambda: say("run.sh: the updater answers again.", error=True))
        self.screen_wait = False   # telling what the box shows until its first screen
        self.shown = "starting"   # said by the run's first line
        self.giveup_timer = None
        self.scratch = None
        self.env = dict(os.environ, PAVO_BOX_ROOT=root)

    # ---- the loop and the stop's asking

    def _signal(self, number):
        if number == signal.SIGCHLD:
            self._adopt()
            return
        if self.stop_asked or self.stopping:
            if not self.hurry:
                self.hurry = True
                say("run.sh: stopping at once: what is left of the run is killed.", error=True)
                for process in self.processes:
                    self._send(process, signal.SIGKILL)
            return
        self.stop_asked = True

    def _ask_stop(self, status):
        if not self.stop_asked:
            self.status = status
            self.stop_asked = True

    def _hook(self, moment):
        if moment in self.hooks:
            os.kill(os.getpid(), signal.SIGINT)

    def check(self):
        """Takes what has come (a signal above all) between two steps."""
        self.loop.run_once(0)
        if self.stop_asked:
            raise Stop()

    def wait(self, done, seconds=None, gave_up=None):
        """Runs the loop until done() holds; a stop asked meanwhile raises
        Stop, and `seconds` (only a bound against a hang) Failure(gave_up)."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while True:
            if self.stop_asked:
                raise Stop()
            if done():
                return
            left = None
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(gave_up)
            self.loop.run_once(left)

    # ---- processes

    def _send(self, process, number):
        if not process.running:
            return
        try:
            signal.pidfd_send_signal(process.pidfd, number)
            process.signalled = number
        except ProcessLookupError:
            pass

    def _hold(self, process):
        self.processes.append(process)
        self.loop.add_reader(process.pidfd, lambda: self._reap(process))

    def spawn(self, name, argv, log=None, without=None, box=False, stdout=None, starting=False):
        """Starts argv in a process group of its own (a terminal's Ctrl-C is
        the supervisor's to act on), its output appended to log, with the
        signals' default actions and none blocked."""
        actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0)]
        if log is not None:
            actions.append((os.POSIX_SPAWN_OPEN, 2, log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644))
        if stdout is not None:
            actions.append((os.POSIX_SPAWN_DUP2, stdout, 1))
        elif log is not None:
            actions.append((os.POSIX_SPAWN_DUP2, 2, 1))
        pid = os.posix_spawn(argv[0], argv, self.env, file_actions=actions, setpgroup=0, setsigmask=(),
                             setsigdef=eventloop.TAKEN + (signal.SIGPIPE,))
        self._hook("spawned:" + name)
        # Still our child, unreaped: the id cannot name another process yet.
        process = Process(name, pid, os.pidfd_open(pid), log, without, box)
        process.starting = starting
        self._hold(process)
        return process

    def _reap(self, process):
        self.loop.remove_reader(process.pidfd)
        process.info = os.waitid(os.P_PIDFD, process.pidfd, os.WEXITED)
        os.close(process.pidfd)
        process.pidfd = -1
        if self.stopping:
            return
        self.processes.remove(process)
        if process.adopted:
            # Its parent was the box's; its end is the box's to tell.
            return
        # What the box says of the ends it makes comes before them.
        self.follower.read()
        if process.starting:
            say("%s did not start:" % process.name, error=True)
            try:
                with open(process.log, errors="replace") as log:
                    for line in log.read().splitlines():
                        say("  " + line, error=True)
            except OSError:
                pass
            self._ask_stop(1)
            return
        killed = process.info.si_code in (os.CLD_KILLED, os.CLD_DUMPED)
        if self._asked(process.name, process.pid, killed, process.info.si_status):
            return
        self._unasked(process.name, process.pid, how_ended(process.info), process.log, process.without)

    def _asked(self, name, pid, killed, status):
        if killed and status == signal.SIGKILL and (name, pid) in self.asked_ends:
            return True
        return name == "pavo_updater" and not killed and status == 0 and pid in self.reboot_ends

    def _unasked(self, name, pid, how, log, without):
        if without is None:
            say("run.sh: %s (process %d) %s; its log is %s; the box cannot go on without it." % (name, pid, how, q(log)),
                error=True)
            say("run.sh: stopping the run.", error=True)
            self._ask_stop(1)
        else:
            say("run.sh: %s (process %d) %s; its log is %s; %s." % (name, pid, how, q(log), without), error=True)

    def _children(self):
        try:
            with open("/proc/self/task/%d/children" % os.getpid()) as children:
                return [int(pid) for pid in children.read().split()]
        except OSError:
            return []

    def _adopt(self):
        """Holds the processes that have come to the run as their subreaper
        (their parent ended): the stop ends them with the rest."""
        known = {process.pid for process in self.processes if process.running}
        for pid in self._children():
            if pid in known:
                continue
            try:
                pidfd = os.pidfd_open(pid)
            except OSError:
                continue   # a step's own child, reaped meanwhile
            name = self.watchdog_started.get(pid) or lockholders.comm(pid)
            process = Process(name, pid, pidfd, adopted=True, box=True)
            self._hold(process)
            if self.stopping:
                self._send(process, signal.SIGKILL if self.hurry else signal.SIGTERM)

    # ---- the box's reports

    def _updater_line(self, line):
        before = self.state.shown()
        self.state.updater_line(line)
        match = re.search(r"Stopping (\S+) \(process (\d+)\)$", line)
        if match:
            self.asked_ends.add((match.group(1), int(match.group(2))))
        match = re.search(r"The updater \(process (\d+)\) ends for the reboot it asked for$", line)
        if match:
            self.reboot_ends.add(int(match.group(1)))
            if self.updater_pid == int(match.group(1)):
                self.updater_pid = None
        if self.state.shown() != before:
            self._show()
        self._not_started()

    def _not_started(self):
        """A client the updater could not start at all would be retried for
        ever without a screen: its first such start ends the run."""
        if self.state.not_started and self.screen_wait and not self.stop_asked:
            client = os.path.join(self.root, "opt", "pavo", "bin", "pavo")
            say("run.sh: the box's client application could not be started: the updater's start of %s "
                "(a link to %s) ended with status 127 (not found, or not runnable):"
                % (q(client), q(os.path.join(self.bin, "pavo"))), error=True)
            say("  " + self.state.not_started, error=True)
            self._ask_stop(1)

    def _demo_line(self, line):
        before = self.state.shown()
        self.state.demo_line(line)
        if self.state.shown() != before:
            self._show()

    def _journal_line(self, line):
        words = line.split(" ", 1)[1] if " " in line else line
        match = re.match(r"Restart: stopping (\S+) (\d+)$", words)
        if match:
            self.asked_ends.add((match.group(1), int(match.group(2))))
            if match.group(1) == "pavo_updater" and self.updater_pid == int(match.group(2)):
                self.updater_pid = None
            return
        match = re.match(r"Restart: (\S+) started (\d+)$", words)
        if match:
            name = "pavo_updater" if match.group(1) == "updater" else match.group(1)
            pid = int(match.group(2))
            self.watchdog_started[pid] = name
            if name == "pavo_updater":
                self.updater_pid = pid
                self.updater.heard()
            return
        match = re.match(r"Ended: (\S+) (\d+) (killed by (SIG\w+)|with status (\d+))$", words)
        if match and not self.stopping:
            name, pid = match.group(1), int(match.group(2))
            killed = match.group(4) is not None
            status = getattr(signal, match.group(4), 0) if killed else int(match.group(5))
            self.follower.read(os.path.join(self.logs, "updater.log"))
            if self._asked(name, pid, killed, status):
                return
            if name == "pavo_updater" and self.updater_pid == pid:
                self.updater_pid = None
            how = ("was killed by " + match.group(4)) if killed else ("ended with status %d" % status)
            log, without = self.BOX_PROGRAMS.get(name, (None, "the box goes on without it"))
            self._unasked(name, pid, how + " (the watchdog had started it at the box's reboot)",
                          os.path.join(self.logs, log) if log else self.journal, without)
            return
        match = re.match(r"Reset: the updater has not answered for (\d+) s$", words)
        if match and not self.stopping:
            say("run.sh: the box's watchdog reset it: the updater had not answered its pings for %s s; the box "
                "starts again as after a reboot; the watchdog's journal is %s" % (match.group(1), q(self.journal)),
                error=True)

    # The box's programs the watchdog starts again on a reboot: their log,
    # and what the run does without them.
    BOX_PROGRAMS = {
        "kdx": ("kdx.log", "the box goes on without its diagnostics until its next reboot starts kdx again"),
        "pavo_updater": ("updater.log", None),
    }

    # ---- the broker and the updater, asked by the follower

    def _follower_line(self, line):
        if line == "answered":
            self.broker.heard()
        elif line.startswith("status In Standby="):
            before = self.state.shown()
            self.state.standby_asked = line.endswith("=True")
            if self.state.shown() != before:
                self._show()
        elif line.startswith("event IPC Updater Alive Event="):
            self.updater.heard()

    def _broker_silent(self):
        if self.stopping:
            return False
        broker = next((p for p in self.processes if p.name == "brokerd" and p.running), None)
        waits = "the box waits on it, and so does this script" if self.screen_wait else "the box waits on it"
        say("run.sh: the broker (brokerd, process %d) has not answered for %d s; %s; its log is %s"
            % (broker.pid if broker else 0, SILENCE, waits, q(os.path.join(self.logs, "brokerd.log"))), error=True)
        self.loop.cancel(self.giveup_timer)
        self.giveup_timer = None
        return True

    def _broker_again(self):
        say("run.sh: the broker answers again.", error=True)
        self._show(force_timer=True)

    def _updater_silent(self):
        if self.stopping or self.updater_pid is None or self.state.shown() == "update" or self.broker.told:
            # Stopping, none to ask (it ends for a reboot), busy with the
            # update, which stopped the watchdog, or its answer held up by a
            # silent broker: looked at again later.
            return False
        say("run.sh: the updater (pavo_updater, process %d) has not answered for %d s; the box's watchdog resets "
            "the box if it stays silent; its log is %s"
            % (self.updater_pid, SILENCE, q(os.path.join(self.logs, "updater.log"))), error=True)
        return True

    # ---- what the box shows until its first screen

    def _state_line(self, shown):
        power = "%s --root %s key userinputremote0 0xE000" % (q(os.path.join(self.bin, "cdictl")), q(self.root))
        select = "%s --root %s key userinputremote0 0xE001" % (q(os.path.join(self.bin, "cdictl")), q(self.root))
        return {
            "notice": "The box shows its one-time RVU TV notice and waits for you to press Select: "
                      "%s press && %s release" % (select, select),
            "offer": "The box shows an update offer: Select accepts it, and unanswered it updates after a minute: "
                     "%s press && %s release" % (select, select),
            "update": "The box is updating its software and shows its progress; it restarts on its own when done.",
            "standby": "The box is in standby and shows nothing until you press Power: "
                       "%s press && %s release" % (power, power),
            "hibernating": "The box hibernates and shows nothing until you press Power: "
                           "%s press && %s release" % (power, power),
        }.get(shown, "The box is on its way to its first screen...")

    def _show(self, force_timer=False):
        if not self.screen_wait:
            return
        shown = self.state.shown()
        if shown == "demo":
            return
        if shown != self.shown:
            self.shown = shown
            say(self._state_line(shown))
            force_timer = True
        if not force_timer:
            return
        # The bound runs only while the box is on its own way to its first
        # screen: not while it waits for the user, nor on a silent broker.
        self.loop.cancel(self.giveup_timer)
        self.giveup_timer = None
        if shown == "starting" and not self.broker.told:
            self.giveup_timer = self.loop.call_later(FIRST_SCREEN, self._give_up)

    def _give_up(self):
        self.giveup_timer = None
        if self.screen_wait and not self.stop_asked:
            say("Gave up waiting for the first screen; the logs are in %s" % q(self.logs), error=True)
            self._ask_stop(1)

    # ---- the run's steps

    def step(self, argv, **options):
        """A command the run needs to succeed; a signal meanwhile is taken
        once it is done."""
        result = subprocess.run(argv, cwd=self.top, env=self.env, stdin=subprocess.DEVNULL, **options)
        self.check()
        if result.returncode != 0:
            raise Failure("run.sh: %s failed (status %d)" % (" ".join(map(q, argv)), result.returncode))

    def wait_for(self, process, log, pattern):
        """Waits for the process's line in log that matches pattern, which
        says it is ready; its end before that is told as a start that failed."""
        found = []
        matcher = re.compile(pattern)
        path = os.path.join(self.logs, log)
        handle = self.follower.follow(path, lambda line: found.append(True) if not found and matcher.search(line)
                                      else None)
        try:
            self.wait(lambda: found, START_WAIT, 'Gave up waiting for "%s" in %s' % (pattern, q(path)))
        finally:
            self.follower.unfollow(handle)
        process.starting = False

    def prepare(self):
        root = self.root
        # A fresh start: the settings in media/ stay, as on a box; sockets,
        # markers and logs of an earlier run go, so that no line of it is
        # read as this run's. The lock stays: this run holds it.
        for name in os.listdir(root):
            if name in ("media", "run.lock"):
                continue
            path = os.path.join(root, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        left = sorted(set(os.listdir(root)) - {"media", "run.lock"})
        if left:
            raise Failure("run.sh: could not clear the last run from %s: %s" % (q(root), " ".join(map(q, left))))
        self.check()
        for folder in ("logs", "media/storage", "opt/pavo/share", "opt/pavo/bin", "proc", "etc/utils", "var/log",
                       "var/lib/watchdog"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        # The assets the box is installed with, the remote-control code
        # database of its image, and the client where the updater starts it.
        shutil.copytree(os.path.join(self.top, "app/pavo/assets"), os.path.join(root, "opt/pavo/share"),
                        dirs_exist_ok=True)
        shutil.copy(os.path.join(self.top, "tools/lui_run/assets/xmp/cmd.conf"), os.path.join(root, "opt/pavo/share"))
        os.symlink(os.path.join(self.bin, "pavo"), os.path.join(root, "opt/pavo/bin/pavo"))
        # The scripts of the box's image that write the logs kdx serves.
        utils = os.path.join(self.top, "tools/kdx_utils")
        for name in sorted(os.listdir(utils)):
            if name.endswith(".sh"):
                shutil.copy(os.path.join(utils, name), os.path.join(root, "etc/utils"))
        self.check()

        self.step(["ip", "link", "set", "lo", "up"])
        self.step(["ip", "link", "set", "lo", "multicast", "on"])
        self.step(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"])
        # What a real box has and the programs read: a kernel command line
        # naming the box maker and the booted slot, and its wired eth0 with a
        # hardware address of its own, even while the box serves on lo.
        with open(os.path.join(root, "proc/cmdline"), "w") as cmdline:
            cmdline.write("console=ttyS0,115200 kz_man_id=200 image=0 quiet\n")
        self.home_network = subprocess.run(["ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0-peer"],
                                           stderr=subprocess.DEVNULL).returncode == 0
        self.check()
        if self.home_network:
            for argv in (["ip", "link", "set", "eth0", "address", "02:00:00:00:00:01"],
                         ["ip", "link", "set", "eth0-peer", "up"],
                         ["ip", "link", "set", "eth0", "up"],
                         # the link-local address the diagnostics daemon publishes on
                         ["ip", "addr", "add", "169.254.1.1/16", "dev", "eth0", "label", "eth0:avahi"],
                         # the home network's router at the wire's other end, and
                         # the address and default route the box has from it
                         ["ip", "addr", "add", "192.168.50.1/24", "dev", "eth0-peer"],
                         ["ip", "addr", "add", "192.168.50.20/24", "dev", "eth0"],
                         ["ip", "route", "add", "default", "via", "192.168.50.1", "dev", "eth0"]):
                self.step(argv)
        self.flash()

    def flash(self):
        """The box's flash (see README): the boot-variable block and two
        slots, slot 0 holding the booted image, signed with a key pair made
        for this run. Only the public half is on the box; the private half is
        the run's maker's signing key, kept beside it in maker/, so that
        scripts/offer-update.sh can sign newer images this box accepts."""
        root = self.root
        maker = os.path.join(root, "maker")
        os.makedirs(os.path.join(maker, "served"))
        os.makedirs(os.path.join(root, "dev"))
        os.makedirs(os.path.join(root, "etc/pavo/keys"))
        parts = (("kz_boot_vars", 65536), ("image0", 3145728), ("image1", 3145728), ("squashfs0", 3145728),
                 ("squashfs1", 3145728))
        with open(os.path.join(root, "proc/mtd"), "w") as mtd:
            mtd.write("dev:    size   erasesize  name\n")
            for index, (name, size) in enumerate(parts):
                mtd.write('mtd%d: %08x 00010000 "%s"\n' % (index, size, name))
                with open(os.path.join(root, "dev/mtd%d" % index), "wb") as partition:
                    partition.write(b"\xff" * size)
        ciaimage = os.path.join(self.bin, "ciaimage")
        keys = os.path.join(root, "etc/pavo/keys")
        self.step([ciaimage, "genkey", os.path.join(maker, "private.der"), os.path.join(keys, "production.der")],
                  stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(keys, "production.der"), os.path.join(keys, "development.der"))
        made = self.scratch = tempfile.mkdtemp()
        for name, size in (("kernel", 65536), ("rootfs", 2097152), ("bss", 1024)):   # an image has 2 MiB at least
            with open(os.path.join(made, name), "wb") as part:
                part.write(os.urandom(size))
        self.step([ciaimage, "build4", "-o", os.path.join(made, "image"), "--key", os.path.join(maker, "private.der"),
                   "--kernel", os.path.join(made, "kernel"), "--rootfs", os.path.join(made, "rootfs"),
                   "--bss", os.path.join(made, "bss"), "--make", "Varnell", "--model", "Q600", "--major", "12",
                   "--minor", "1"], stdout=subprocess.DEVNULL)
        for source, partition in (("image", 1), ("rootfs", 3)):
            with open(os.path.join(made, source), "rb") as part, \
                    open(os.path.join(root, "dev/mtd%d" % partition), "r+b") as flash:
                flash.write(part.read())
        shutil.rmtree(made, ignore_errors=True)
        self.scratch = None
        # A block that says the image in slot 0 came up.
        block = struct.pack("<8I", 0x56789ABF, 36, 1, 0, 0, 0, 0, 0)
        with open(os.path.join(root, "dev/mtd0"), "r+b") as flash:
            flash.write(block + struct.pack("<I", zlib.crc32(block)))

    def wait_for_broker(self, broker):
        """The broker serves once its last port listens."""

        def listens():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", 5558)) == 0

        deadline = time.monotonic() + START_WAIT
        while not listens():
            if time.monotonic() > deadline:
                raise Failure("Gave up waiting for brokerd to listen; its log is %s"
                              % q(os.path.join(self.logs, "brokerd.log")))
            # A look every tenth of a second while it starts: no process is
            # started for it, and its end or a signal ends the wait at once.
            ticked = []
            self.loop.call_later(0.1, lambda: ticked.append(True))
            self.wait(lambda: ticked)
        broker.starting = False

    def start(self):
        bin_ = self.bin
        logs = self.logs
        log = lambda name: os.path.join(logs, name)   # noqa: E731
        self.follower.follow(log("updater.log"), self._updater_line)
        self.follower.follow(log("rui_test_server.log"), self._demo_line)
        self.follower.follow(self.journal, self._journal_line)

        broker = self.spawn("brokerd", [os.path.join(bin_, "brokerd")], log("brokerd.log"), starting=True)
        self.wait_for_broker(broker)
        # The run's ear on the broker: "In Standby" as it changes, and an ask
        # of the broker and the updater every few seconds.
        read_end, write_end = os.pipe2(os.O_CLOEXEC)
        self.spawn("the run's broker follower",
                   [os.path.join(bin_, "brokerctl"), "--connect-wait", "60", "follow", str(ASK_EVERY), "In Standby"],
                   log("brokerctl.log"),
                   "the box goes on, and the run no longer tells a silent broker or updater", stdout=write_end)
        os.close(write_end)
        os.set_blocking(read_end, False)
        _PipeLines(self.loop, read_end, self._follower_line)
        self.broker.heard()

        # The network manager of a real box reports how the box stands on
        # its home network; the server search waits for the network to be
        # up. Without a home network nothing could report it up: the report
        # is made by hand.
        if self.home_network:
            homenetd = self.spawn("homenetd", [os.path.join(bin_, "homenetd"), "-i", "eth0"], log("homenetd.log"),
                                  starting=True)
            self.wait_for(homenetd, "homenetd.log", "^ready")
        else:
            say("No veth pair in this namespace: the box has no home network; only its connectivity is set.",
                error=True)
            self.step([os.path.join(bin_, "brokerctl"), "set", "Network Connectivity", "Network Connected"])

        # The screen of the simulated box without an HDMI sink is 720 x 480;
        # the demo draws for it and keeps the picture it expects beside it.
        with open(os.path.join(self.root, "demo.json"), "w") as demo:
            demo.write('{"steps": ["open command 2", %s]}\n'
                       % json.dumps("demo 2 720 480 %s video" % q(os.path.join(self.root, "expected"))))
        maker = os.path.join(self.root, "maker")
        ui = self.spawn("rui_test_server",
                   [PYTHON, "tools/rui_test_server/rui_test_server.py", "-a", "127.0.0.1", "-p", str(UI_PORT),
                    "-s", os.path.join(self.root, "demo.json"), "-l", log("rui_test_server.log")],
                   log("rui_test_server.log"),
                   "the box goes on, but the demo server has no remote UI to give it; the run does not start it again", starting=True)
        # The demo server has no newer firmware until one is offered
        # (scripts/offer-update.sh, through its control FIFO); the images
        # offered are served by the image server, as a maker's server would.
        images = self.spawn("the image server",
                   [PYTHON, "tools/dlna_test_server/dlna_test_server.py", "--host", "127.0.0.1", "--port", "8201",
                    "--root", os.path.join(maker, "served"), "--log", log("image_requests.log")],
                   log("image_server.log"),
                   "the box goes on, but no image offered to it can be fetched; the run does not start it again", starting=True)
        uis = '[{"uiID": "1", "name": "demo", "protocol": "RVU-RUI", "uri": "rvu://{host}:%d/"}]' % UI_PORT
        image = ('{"location": "pavo_12.4.img", "type": "FULL", "major": 12, "minor": 4, "urgent": false, '
                 '"available": false}')
        server = self.spawn("rvu_test_server",
                   [PYTHON, "tools/rvu_test_server/rvu_test_server.py", "-i", "lo", "-p", "8200", "-n", "Demo Server",
                    "-s", "uis=" + uis, "-s", "image=" + image, "-s", "subscribe_renderer=true",
                    "--control", os.path.join(maker, "demo-server.fifo"), "-l", log("rvu_test_server.log")],
                   log("rvu_test_server.log"),
                   "the box goes on without its server and looks for one; the run does not start it again", starting=True)
        sink = self.spawn("kdx_report_sink", [os.path.join(bin_, "kdx_report_sink")], log("kdx_report_sink.log"),
                   "the box goes on, and the reports of its diagnostics are not kept", starting=True)
        kdx = self.spawn("kdx", [os.path.join(bin_, "kdx")], log("kdx.log"), self.BOX_PROGRAMS["kdx"][1], box=True,
                         starting=True)
        self.wait_for(ui, "rui_test_server.log", '"ready"')
        self.wait_for(server, "rvu_test_server.log", '"ready"')
        self.wait_for(images, "image_server.log", '"ready"')
        self.wait_for(sink, "kdx_report_sink.log", "^ready")
        self.wait_for(kdx, "kdx.log", "published uuid:ManageableDevice")

        # The box's own start: kdx (above), the watchdog, then the updater,
        # which starts pavo and supervises it. On a reboot the watchdog ends
        # them and starts kdx and the updater again, as a box's boot does.
        watchdog = [os.path.join(bin_, "watchdog"), "--updater-log", log("updater.log")]
        for option, variable in (("--ping-ms", "PAVO_WATCHDOG_PING_MS"), ("--timeout-ms", "PAVO_WATCHDOG_TIMEOUT_MS")):
            if os.environ.get(variable):
                watchdog += [option, os.environ[variable]]
        watchdog += ["--boot-program", log("kdx.log"), os.path.join(bin_, "kdx"),
                     "--restart", os.path.join(bin_, "bootsim"), os.path.join(bin_, "pavo_updater"), "-l", "-e", "lo"]
        dog = self.spawn("watchdog", watchdog, log("watchdog.log"), box=True, starting=True)
        self.wait_for(dog, "watchdog.log", "^ready")
        updater = self.spawn("pavo_updater", [os.path.join(bin_, "pavo_updater"), "-l", "-e", "lo"],
                             log("updater.log"), box=True)
        self.updater_pid = updater.pid
        self.updater.heard()

    def run(self):
        say("Simulated box under %s; logs in %s. Waiting for the first screen..." % (q(self.root), q(self.logs)))
        # Until its first screen the box may show its notice, an offer, an
        # update's progress, or nothing (standby, hibernation): each told in
        # one line as it changes, waited for as long as the user takes.
        self.screen_wait = True
        self._show(force_timer=True)
        self._not_started()
        self.wait(lambda: self.state.drawn)
        self.screen_wait = False
        self.loop.cancel(self.giveup_timer)
        if self.network == "net":
            enter = "nsenter --net=/proc/%d/ns/net" % os.getpid()
        else:
            enter = "nsenter -t %d -U -n --preserve-credentials" % os.getpid()
        cdictl = "%s --root %s" % (q(os.path.join(self.bin, "cdictl")), q(self.root))
        url = "http://169.254.1.1" + urllib.parse.quote(os.path.join(self.root, "var/log/processList.log"))
        say("""
The box shows the demo server's screen. From another terminal:

  take the screen:   {cdictl} blenderdump 1 screen.png
  press a key:       {cdictl} key userinputremote0 0xE103 press
                     (0xE102 left, 0xE103 right, 0xE100 up, 0xE101 down, 0xE001 select,
                      0xE000 power: standby and back)
  a status:          {enter} {brokerctl} print "Current Server Status"
  a diagnostics log: {enter} curl -s {url}
  offer an update:   {offer} --root {root}

The demo moves its highlight with the left and right keys and writes the
picture it expects to {expected} after each frame.
Ctrl-C stops everything.""".format(cdictl=cdictl, enter=enter, brokerctl=q(os.path.join(self.bin, "brokerctl")),
                                   url=q(url), offer=q(os.path.join(self.top, "scripts/offer-update.sh")),
                                   root=q(self.root), expected=q(os.path.join(self.root, "expected-N.png"))))
        # Until the stop, or an end the box cannot go on without.
        self.wait(lambda: False)

    # ---- the stop

    def stop(self):
        """Ends every process of the run and waits for each: the box first,
        as a box switched off before its servers, then the servers, then
        whatever else still holds the box."""
        self.stopping = True
        self.screen_wait = False
        for part in (lambda: self._hook("stopping"), self._end_left, self._end_box, self._end_rest, self._sweep):
            try:
                part()
            except Exception as error:   # a stop, once begun, ends everything whatever it meets
                say("run.sh: the stop met %r; what is left of the run is killed." % error, error=True)
                self.hurry = True
                for process in self.processes:
                    self._send(process, signal.SIGKILL)
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
        say("Stopped.")

    def _end_left(self):
        self._adopt()
        left = [p for p in self.processes if p.adopted and p.running]
        if left:
            say("run.sh: ending what was left running of the box: %s"
                % ", ".join("%d %s" % (p.pid, p.name) for p in left), error=True)

    def _end_box(self):
        self._end([p for p in self.processes if p.box])

    def _end_rest(self):
        self._end(list(self.processes))

    def _end(self, group):
        """SIGTERM to each of the group, SIGKILL to those still running
        GRACE seconds later, said; returns once all have ended (and all that
        came to the run meanwhile)."""
        for process in group:
            self._send(process, signal.SIGKILL if self.hurry else signal.SIGTERM)
        deadline = time.monotonic() + GRACE
        killed = False
        while True:
            # What came to the run as an ended process's orphan is its own
            # by the time that end is read, whether or not its SIGCHLD has.
            self._adopt()
            running = [p for p in self.processes if p.running and (p in group or p.adopted)]
            if not running:
                return
            if time.monotonic() >= deadline:
                if killed:
                    say("run.sh: still running after SIGKILL: %s"
                        % ", ".join("%d %s" % (p.pid, p.name) for p in running), error=True)
                    return
                for process in running:
                    if process.signalled != signal.SIGKILL:
                        say("run.sh: %s (process %d) did not end within %d s of SIGTERM; it is killed."
                            % (process.name, process.pid, GRACE), error=True)
                    self._send(process, signal.SIGKILL)
                killed = True
                deadline = time.monotonic() + GRACE
            for process in running:
                if process.adopted and process.signalled is None:
                    self._send(process, signal.SIGKILL if self.hurry else signal.SIGTERM)
            try:
                self.loop.run_once(max(0.0, deadline - time.monotonic()))
            except Exception as error:   # the stop goes on, whatever a step of it meets
                say("run.sh: %s" % error, error=True)

    def _sweep(self):
        """What still holds the box's lock once the run's processes have
        ended: nothing should (every process of the box is the run's), so
        whatever does is named and ended."""
        holders = []
        for pid in lockholders.holders(self.lock):
            try:
                pidfd = os.pidfd_open(pid)
            except OSError:
                continue
            if pid not in lockholders.holders(self.lock, only=pid):   # the id went to another process meanwhile
                os.close(pidfd)
                continue
            holders.append(Process(lockholders.comm(pid), pid, pidfd, adopted=True))
        if not holders:
            return
        say("run.sh: ending what was left running of the box: %s"
            % ", ".join("%d %s" % (p.pid, p.name) for p in holders), error=True)
        for number in (signal.SIGKILL if self.hurry else signal.SIGTERM, signal.SIGKILL):
            for process in holders:
                try:
                    signal.pidfd_send_signal(process.pidfd, number)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + GRACE
            for process in holders:
                ended = []
                self.loop.add_reader(process.pidfd, lambda: ended.append(True))
                while not ended and time.monotonic() < deadline:
                    self.loop.run_once(deadline - time.monotonic())
                self.loop.remove_reader(process.pidfd)
            if all(_ended(p.pidfd) for p in holders):
                break
        for process in holders:
            if not _ended(process.pidfd):
                say("run.sh: these still run the box: %d %s" % (process.pid, process.name), error=True)
            os.close(process.pidfd)


class _Silence:
    """A peer the run asks in turn (the broker, the updater): named once it
    has not answered for SILENCE seconds, and told again once it answers.
    name_it() says it, or answers False to be looked at again SILENCE
    seconds later; again() tells that it answers again."""

    def __init__(self, loop, name_it, again):
        self.loop = loop
        self.name_it = name_it
        self.again = again
        self.told = False
        self.timer = None

    def heard(self):
        if self.told:
            self.told = False
            self.again()
        self.loop.cancel(self.timer)
        self.timer = self.loop.call_later(SILENCE, self._silent)

    def _silent(self):
        self.timer = None
        if self.told:
            return
        self.told = self.name_it()
        if not self.told:
            self.timer = self.loop.call_later(SILENCE, self._silent)


class _PipeLines:
    """The lines of a pipe, handed on as they come, until its end."""

    def __init__(self, loop, fd, handler):
        self.loop = loop
        self.fd = fd
        self.handler = handler
        self.rest = b""
        loop.add_reader(fd, self.on_ready)

    def on_ready(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        if not data:
            self.loop.remove_reader(self.fd)
            os.close(self.fd)
            return
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()[-logfollow.MOST_LINE:]
        for line in lines:
            self.handler(line.decode("utf-8", "replace"))


def _ended(pidfd):
    return bool(select.select([pidfd], [], [], 0)[0])


def main():
    parser = argparse.ArgumentParser(description="The supervisor of scripts/run.sh's run.")
    parser.add_argument("--top", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--network", choices=("net", "user"), required=True)
    args = parser.parse_args()
    # Whatever the box starts ends under the run, its parent gone or not.
    if _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        say("run.sh: cannot become the subreaper of the box's processes: %s" % os.strerror(ctypes.get_errno()),
            error=True)
        return 1
    os.chdir(args.top)
    run = BoxRun(args.top, args.bin, args.root, args.network)
    try:
        try:
            run.check()
            run.prepare()
            run.start()
            run.run()
        except Stop:
            pass
        except Failure as failure:
            say(str(failure), error=True)
            run.status = 1
        except Exception as error:   # a fault of this program: the stop still ends the run
            import traceback
            say("run.sh: the run's supervisor failed: %s" % "".join(traceback.format_exception(error)), error=True)
            run.status = 1
    finally:
        run.stop()
    return run.status


if __name__ == "__main__":
    sys.exit(main())
