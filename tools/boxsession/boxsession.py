#!/usr/bin/python3
"""A scripted session on the whole box, as its user lives it: scripts/run.sh
with the programs of a build (PAVO_BIN) on a box root of its own, driven
from outside as from another terminal, and checked after its stop.

usage: boxsession.py --bin BIN --work DIR [--reports DIR] [--short]

BIN is the bin/ folder of a build that has the programs run.sh needs and
cdictl. DIR is a folder of the session's own (made when missing): the box
root is DIR/box, run.sh's output DIR/run.out. With --reports, every
non-empty file that appears in that folder is a sanitizer report (the
folder the sanitizer's log_path names: every process of the run writes
there) and fails the session. --short runs only the first steps: the demo's
keys, Power to standby and back with keys during both transitions, and the
stop.

The box shows the demo when its screen (cdictl blenderdump) is the picture
the demo expects of its last frame. A key is pressed on the remote of every
box process that has the remote's node open (none while none has), as a
remote reaches every reader of the node on a box. The demo's highlight is
read once the demo has received the key and drawn every key before it.

The steps, each printed as it starts, each bounded (the bounds are generous,
for sanitizer builds on a loaded machine: they only limit a failure):
  1. start: run.sh starts the box; the one-time RVU TV notice is dismissed
     with the Select its line gives, and the box shows the demo.
  2. keys: right moves the demo's highlight one tile on, left moves it back.
  3. standby: Power; arrows are pressed while the box goes down, until the
     updater holds low power with its LEDs off and pavo has ended.
  4. wake: Power; arrows are pressed while the box comes back, until the
     box shows the demo again; right then moves the highlight.
  5. update in standby: Power to standby, then a signed newer image offered
     (scripts/offer-update.sh); the box finds it at its next check in
     standby (up to 5 minutes: the box's own period), downloads it, flashes
     the other slot and reboots, comes back from the new slot and is woken
     to the demo.
  6. server cut: the demo server (the RVU server and its remote-UI server)
     is killed; the box's session with it ends.
  7. server back: the demo server is started again, as it was, in the run's
     network; the box finds it and shows the demo again.
  8. stop: SIGTERM to run.sh, which ends; nothing of the run is left: no
     process whose environment names the box root, none in the run's
     network namespace.
Then the sanitizer reports, if any were asked for.

Prints each step and its time; on a failure, one last line on stderr,
"boxsession: FAILED: ..." naming the step and what failed, and exit status
1. The box is stopped whatever happens.
"""
import argparse
import glob
import json
import os
import re
import signal
import struct
import subprocess
import sys
import time
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Codes of the simulated remote's keys.
POWER, UP, LEFT, RIGHT = "0xE000", "0xE100", "0xE102", "0xE103"
REMOTE = "userinputremote0"
# The bit of a key code the server receives for a press.
PRESSED = 0x10000
# The demo's tiles, which its highlight cycles through.
TILES = 4


def read_png(path):
    """An 8-bit RGB or RGBA PNG (not interlaced) as its red, green and blue
    planes, for comparing what two pictures show."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    at, chunks, header = 8, [], None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    if not header or header[2] != 8 or header[3] not in (2, 6) or header[6]:
        raise ValueError("%s: not an 8-bit RGB(A) PNG" % path)
    width, height, channels = header[0], header[1], 3 if header[3] == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise ValueError("%s: cut short" % path)
    planes = [bytearray(), bytearray(), bytearray()]
    above = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + above[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + above[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = row[i - channels] if i >= channels else 0
                b = above[i]
                c = above[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise ValueError("%s: unknown filter %d" % (path, kind))
        for plane in range(3):
            planes[plane] += row[plane::channels]
        above = row
    return width, height, bytes(planes[0]), bytes(planes[1]), bytes(planes[2])


class Failed(Exception):
    pass


def read(path, start=0):
    try:
        with open(path, "rb") as f:
            f.seek(start)
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Session:
    def __init__(self, bin_dir, work, reports):
        self.bin = os.path.abspath(bin_dir)
        self.work = os.path.abspath(work)
        self.root = os.path.join(self.work, "box")
        self.reports = reports and os.path.abspath(reports)
        self.logs = os.path.join(self.root, "logs")
        self.updater_log = os.path.join(self.logs, "updater.log")
        self.ui_log = os.path.join(self.logs, "rui_test_server.log")
        self.journal = os.path.join(self.root, "var", "lib", "watchdog", "journal")
        self.run_out = os.path.join(self.work, "run.out")
        self.run = None
        self.netns = None
        self.servers = []   # the demo server as this session started it again
        self.selected = 0   # where the demo's highlight is

    # --- the run

    def alive(self):
        return self.run is not None and self.run.poll() is None

    def check_run(self):
        if not self.alive():
            tail = read(self.run_out).strip().splitlines()[-3:]
            raise Failed("run.sh ended (status %s): %s" % (self.run.returncode, " | ".join(tail)))

    def wait(self, what, bound, test, interval=0.2, while_waiting=None, running=True):
        """Until test() gives a true value, which it returns; Failed after
        bound seconds, or as soon as run.sh has ended when it should be
        running. while_waiting() runs between tries (keys pressed
        meanwhile)."""
        deadline = time.monotonic() + bound
        while True:
            value = test()
            if value:
                return value
            if running:
                self.check_run()
            if time.monotonic() > deadline:
                raise Failed("%s: not within %d s" % (what, bound))
            if while_waiting:
                while_waiting()
            time.sleep(interval)

    def start_run(self):
        os.makedirs(self.work, exist_ok=True)
        env = dict(os.environ, PAVO_BIN=self.bin, PAVO_BOX_ROOT=self.root)
        out = open(self.run_out, "w")
        self.run = subprocess.Popen(["/bin/bash", os.path.join(TOP, "scripts", "run.sh")], cwd=TOP, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()

    def printed(self, prefix):
        for line in read(self.run_out).splitlines():
            if line.startswith(prefix):
                return line
        return None

    # --- the box's own logs

    def demo(self, since=0):
        """How the demo stands in its latest session, or None before it drew:
        "keys" counts what has asked it for a frame (arrow presses and
        output changes received), "frames" the frames it drew, "selected"
        where its last frame put the highlight and "png" the picture it
        expects of the screen then; "seen" holds the key codes pressed that
        it received after the offset given. It draws one frame at its start
        and one for each of those keys: once frames is keys + 1, every key
        received has been drawn."""
        state = None
        offset = 0
        for raw in read(self.ui_log).encode().splitlines(keepends=True):
            at = offset
            offset += len(raw)
            try:
                record = json.loads(raw)
            except ValueError:
                continue
            event = record.get("event")
            if event == "command" and record.get("line", "").startswith("demo "):
                state = {"keys": 0, "frames": 0, "selected": None, "png": None, "seen": []}
            elif state is None:
                continue
            elif event == "drawn":
                state.update(frames=state["frames"] + 1, selected=record["selected"], png=record["png"])
            elif event == "received" and record.get("name") == "CDIKeyEvent":
                value = int(dict(record.get("attrs", [])).get("keyVal", "0"), 16)
                if value & PRESSED:
                    if value & 0xFFFF in (int(LEFT, 16), int(RIGHT, 16)):
                        state["keys"] += 1
                    if at >= since:
                        state["seen"].append(value & 0xFFFF)
            elif event == "received" and record.get("name") == "OutputSettingsChanged":
                state["keys"] += 1
        return state if state and state["frames"] else None

    def drawn(self, since):
        """The demo's frames drawn after the offset given: (frame, selected)."""
        frames = []
        for line in read(self.ui_log, since).splitlines():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if record.get("event") == "drawn":
                frames.append((record["frame"], record["selected"]))
        return frames

    def in_log(self, path, text, since):
        return text in read(path, since)

    # --- keys and devices

    def live_processes(self):
        """The box processes that serve the simulated devices now."""
        pids = []
        for sock in glob.glob(os.path.join(self.root, "run", "cdisim", "*.sock")):
            stem = os.path.basename(sock)[:-5]
            if stem.isdigit() and os.path.isdir("/proc/" + stem):
                pids.append(stem)
        return pids

    def cdictl(self, pid, *words):
        result = subprocess.run([os.path.join(self.bin, "cdictl"), "--root", self.root, "--pid", pid] + list(words),
                                capture_output=True, text=True, timeout=120)
        return result.returncode == 0, result.stdout + result.stderr

    def reading(self):
        """The box processes that have the remote's key node open now: a
        key on the remote reaches those, as it reaches every reader of the
        node on a box, and nobody while none has it open."""
        readers = []
        for pid in self.live_processes():
            ok, out = self.cdictl(pid, "nodes")
            for line in out.splitlines() if ok else []:
                words = line.split()
                if words and words[0].endswith(REMOTE) and "opens=0" not in words:
                    readers.append(pid)
        return readers

    def key(self, code):
        """A press and release on the remote; whether anyone took it."""
        taken = False
        for pid in self.reading():
            pressed, _ = self.cdictl(pid, "key", REMOTE, code, "press")
            released, _ = self.cdictl(pid, "key", REMOTE, code, "release")
            taken = taken or (pressed and released)
        return taken

    def arrows(self):
        """While the box is on its way: arrows, which a user presses
        meanwhile, one pair each time."""
        state = {"n": 0}

        def press():
            state["n"] += 1
            self.key(RIGHT if state["n"] % 2 else LEFT)
        return press

    def pavo_pids(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if exe == os.path.realpath(os.path.join(self.bin, "pavo")) and self.box_root_of(entry):
                pids.append(entry)
        return pids

    def box_root_of(self, pid):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                names = f.read().split(b"\0")
        except OSError:
            return False
        return ("PAVO_BOX_ROOT=" + self.root).encode() in names

    def leds_off(self, pid):
        ok, out = self.cdictl(pid, "leds")
        return ok and "18 off" in out

    def screen(self):
        """The picture on the box's screen now (its RGB planes), or None
        while no client runs."""
        pids = self.pavo_pids()
        if len(pids) != 1:
            return None
        path = os.path.join(self.work, "screen.png")
        ok, _ = self.cdictl(pids[0], "blenderdump", "1", path)
        try:
            return read_png(path) if ok else None
        except (OSError, ValueError):
            return None

    def on_screen(self, bound):
        """Until the screen shows the demo's last frame as the demo expects
        it: the box shows the demo, not a screen of its own over it."""
        def shown():
            state = self.demo()
            if not state:
                return None
            try:
                expected = read_png(state["png"])
            except (OSError, ValueError):
                return None
            return state if self.screen() == expected else None
        return self.wait("the screen showing the demo's frame", bound, shown, interval=1)

    def through(self, code, bound):
        """A key on the demo, and where its highlight is once the demo has
        received that key and drawn every key before it (keys reach the
        server in the order they were pressed), and the screen shows it."""
        since = size(self.ui_log)
        if not self.key(code):
            raise Failed("no box process took key %s" % code)

        def caught_up():
            state = self.demo(since)
            return state if state and int(code, 16) in state["seen"] and state["frames"] == state["keys"] + 1 else None
        self.wait("the demo receiving key %s and drawing every key before it" % code, bound, caught_up)
        return self.on_screen(bound)["selected"]

    def move(self, code, step, bound):
        """A key on the demo, and its highlight where it should then be."""
        want = (self.selected + step) % TILES
        got = self.through(code, bound)
        if got != want:
            raise Failed("key %s put the demo's highlight on tile %d, not %d" % (code, got, want))
        self.selected = want

    def settle(self, bound):
        """Once the box shows the demo again: where the highlight stands
        after every arrow pressed on the way has been drawn. Up, which the
        demo receives and ignores, tells when all before it have arrived."""
        self.on_screen(bound)
        self.selected = self.through(UP, bound)

    def down(self, bound):
        """Power, then arrows meanwhile, until the box holds low power:
        pavo ended, the updater in low power with its LEDs off."""
        since = size(self.updater_log)
        if not self.key(POWER):
            raise Failed("no box process took Power")
        self.wait("the updater going into low power after Power", bound,
                  lambda: self.in_log(self.updater_log, "Going into low power", since), while_waiting=self.arrows())
        self.wait("pavo ending in standby", bound, lambda: not self.pavo_pids(), while_waiting=self.arrows())
        return self.wait("the updater's LEDs off in low power", bound,
                         lambda: [p for p in self.live_processes() if self.leds_off(p)], interval=1,
                         while_waiting=self.arrows())

    def up(self, bound):
        """Power, then arrows meanwhile, until the demo is drawn again."""
        since_log = size(self.updater_log)
        since_ui = size(self.ui_log)
        if not self.key(POWER):
            raise Failed("no box process took Power in standby")
        self.wait("the updater leaving low power after Power", bound,
                  lambda: self.in_log(self.updater_log, "Leaving low power", since_log), while_waiting=self.arrows())
        self.wait("the demo drawn after the wake", bound, lambda: self.drawn(since_ui), while_waiting=self.arrows())
        self.settle(bound)

    # --- the demo server

    def demo_server_pids(self):
        """The run's demo server: its RVU server and its remote-UI server."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if not self.box_root_of(entry):
                continue
            for name in ("rvu_test_server.py", "rui_test_server.py"):
                if any(a.endswith(name.encode()) for a in argv):
                    found[name] = entry
        return found

    def cut_server(self, bound):
        found = self.demo_server_pids()
        if len(found) != 2:
            raise Failed("the run's demo server is not running: found %s" % sorted(found))
        self.server_commands = {}
        for name, pid in found.items():
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = [a.decode() for a in f.read().split(b"\0")[:-1]]
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
            self.server_commands[name] = (argv, env, os.readlink("/proc/%s/cwd" % pid))
        since = size(self.updater_log)
        for pid in found.values():
            os.kill(int(pid), signal.SIGKILL)
        self.wait("the demo server's processes ending", bound, lambda: not self.demo_server_pids())
        self.wait("the box's session with the server ending", bound,
                  lambda: self.in_log(self.updater_log, "the session is beginning to shut down", since))

    def restore_server(self, bound):
        """Both servers as run.sh started them, in the run's network."""
        enter = ["nsenter", "--net=/proc/%d/ns/net" % self.run.pid]
        if os.readlink("/proc/%d/ns/user" % self.run.pid) != os.readlink("/proc/self/ns/user"):
            enter = ["nsenter", "-t", str(self.run.pid), "-U", "-n", "--preserve-credentials"]
        since = size(self.ui_log)
        for name in ("rui_test_server.py", "rvu_test_server.py"):
            argv, env, cwd = self.server_commands[name]
            log = os.path.join(self.logs, name.replace(".py", ".log"))
            with open(log, "a") as errors:
                self.servers.append(subprocess.Popen(enter + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                                     stdout=errors, stderr=errors))
        self.wait("the demo drawn again once the server is back", bound, lambda: self.drawn(since))
        self.settle(bound)

    # --- the stop

    def left(self):
        """Processes of the run still there: by their box root or their
        network namespace."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                ns = os.readlink("/proc/%s/ns/net" % entry)
            except OSError:
                ns = None
            if self.box_root_of(entry) or (self.netns and ns == self.netns):
                try:
                    with open("/proc/%s/comm" % entry) as f:
                        found.append("%s %s" % (f.read().strip(), entry))
                except OSError:
                    pass
        return found

    def stop(self, bound):
        if self.alive():
            self.run.send_signal(signal.SIGTERM)
            try:
                self.run.wait(bound)
            except subprocess.TimeoutExpired:
                raise Failed("run.sh still running %d s after SIGTERM" % bound)
        # The demo server as this session started it again is the
        # session's own: it goes once the box has stopped, as run.sh ends
        # its servers after the box.
        for server in self.servers:
            if server.poll() is None:
                server.send_signal(signal.SIGTERM)
        for server in self.servers:
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        try:
            left = self.wait("every process of the run ending", 15, lambda: not self.left(), interval=0.5,
                             running=False)
        except Failed:
            raise Failed("left running after the stop: %s" % ", ".join(self.left()))
        return left

    def abort(self):
        """After a failure: the box goes all the same."""
        try:
            if self.alive():
                self.run.send_signal(signal.SIGTERM)
                self.run.wait(300)
        except subprocess.TimeoutExpired:
            self.run.kill()
        for server in self.servers:
            if server.poll() is None:
                server.kill()
                server.wait()

    # --- sanitizer reports

    def report_files(self):
        if not self.reports:
            return []
        return sorted(p for p in glob.glob(os.path.join(self.reports, "*")) if size(p) > 0)

    def summaries(self):
        """One short line per report file: its program and its reports'
        kinds ("pavo.1234: lock-order-inversion x2")."""
        lines = []
        for path in self.report_files():
            kinds = re.findall(r"SUMMARY: \w+Sanitizer: ([\w-]+)", read(path))
            counted = {}
            for kind in kinds:
                counted[kind] = counted.get(kind, 0) + 1
            described = ", ".join("%s x%d" % kv for kv in sorted(counted.items())) or "a report"
            lines.append("%s: %s" % (os.path.basename(path), described))
        return lines


def main():
    parser = argparse.ArgumentParser(description="A scripted whole-box session through scripts/run.sh.")
    parser.add_argument("--bin", required=True, help="the bin/ folder of the build to run")
    parser.add_argument("--work", required=True, help="the session's own folder (the box root is WORK/box)")
    parser.add_argument("--reports", help="the folder the sanitizers write their reports to")
    parser.add_argument("--short", action="store_true", help="keys, standby and back, and the stop only")
    args = parser.parse_args()

    s = Session(args.bin, args.work, args.reports)
    offer = os.path.join(TOP, "scripts", "offer-update.sh")

    def start():
        s.start_run()
        s.wait("run.sh starting the box", 120, lambda: s.printed("Simulated box under "))
        s.netns = os.readlink("/proc/%d/ns/net" % s.run.pid)
        line = s.wait("the one-time notice or the demo", 300,
                      lambda: s.printed("The box shows its one-time RVU TV notice") or
                      s.printed("The box shows the demo server's screen"))
        if "notice" in line:
            command = line.split(": ", 1)[1]
            if subprocess.run(command, shell=True, capture_output=True).returncode != 0:
                raise Failed("the notice's Select failed: %s" % command)
        s.wait("the demo server's screen", 300, lambda: s.printed("The box shows the demo server's screen"))
        s.on_screen(300)

    def keys():
        s.move(RIGHT, 1, 120)
        s.move(LEFT, -1, 120)

    def standby():
        s.down(300)

    def wake():
        s.up(300)
        s.move(RIGHT, 1, 120)

    def update():
        if not os.path.exists(offer):
            raise Failed("no update offer command (%s)" % offer)
        s.down(300)
        since_log = size(s.updater_log)
        since_journal = size(s.journal)
        result = subprocess.run([offer, "--root", s.root], capture_output=True, text=True, timeout=300,
                                env=dict(os.environ, PAVO_BIN=s.bin))
        if result.returncode != 0:
            raise Failed("the update offer failed: %s" % result.stderr.strip().replace("\n", " | "))
        s.wait("the image downloaded and flashed", 600,
               lambda: s.in_log(s.updater_log, "UPDATE SUCCESSFUL", since_log))
        s.wait("the watchdog's restart of the box", 300,
               lambda: s.in_log(s.journal, "Restart: updater started", since_journal))
        s.wait("the box booting the new slot", 60, lambda: "image=1" in read(os.path.join(s.root, "proc", "cmdline")))
        # A box rebooted in standby comes back in standby; one that was
        # woken comes back to the demo.
        since_ui = size(s.ui_log)
        came = s.wait("the box back after the reboot, in standby or on the demo", 300,
                      lambda: ("demo" if s.drawn(since_ui) else None) or
                      ("standby" if [p for p in s.live_processes() if s.leds_off(p)] and not s.pavo_pids() else None),
                      interval=1)
        print("  the box came back %s" % ("in standby" if came == "standby" else "on the demo"), flush=True)
        if came == "standby":
            s.up(300)
        else:
            s.settle(120)
        s.move(RIGHT, 1, 120)

    def cut():
        s.cut_server(120)

    def back():
        s.restore_server(300)
        s.move(RIGHT, 1, 120)

    def stop():
        s.stop(300)

    steps = [("start: run.sh starts the box; the notice is dismissed and the demo drawn", start),
             ("keys: right moves the demo's highlight, left moves it back", keys),
             ("standby: Power, with arrows pressed while the box goes down", standby),
             ("wake: Power, with arrows pressed while the box comes back; right moves the highlight", wake)]
    if not args.short:
        steps += [("update in standby: a signed newer image offered in standby, flashed, the box rebooted and woken",
                   update),
                  ("server cut: the demo server killed; the box's session ends", cut),
                  ("server back: the demo server started again; the box finds it and draws the demo", back)]
    steps.append(("stop: SIGTERM to run.sh; nothing of the run is left", stop))

    began = time.monotonic()
    failure = None
    for number, (title, step) in enumerate(steps, 1):
        print("step %d/%d: %s" % (number, len(steps), title), flush=True)
        started = time.monotonic()
        try:
            step()
        except Failed as error:
            failure = "step %d (%s): %s" % (number, title.split(":")[0], error)
            break
        except (OSError, subprocess.SubprocessError) as error:
            failure = "step %d (%s): %s" % (number, title.split(":")[0], error)
            break
        print("  done in %.1f s" % (time.monotonic() - started), flush=True)
    if failure:
        s.abort()
    print("session: %.0f s; the box root was %s, run.sh's output %s" % (time.monotonic() - began, s.root, s.run_out),
          flush=True)
    reports = s.summaries()
    if reports:
        print("sanitizer reports in %s:" % s.reports, flush=True)
        for line in reports:
            print("  " + line, flush=True)
    if failure or reports:
        what = failure or ""
        if reports:
            what += ("; " if what else "") + "%d sanitizer report file(s): %s" % (len(reports), "; ".join(reports))
        print("boxsession: FAILED: " + what, file=sys.stderr, flush=True)
        return 1
    print("boxsession: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
