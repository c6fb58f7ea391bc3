#!/usr/bin/python3
"""Test remote-UI server: the server side of the remote-UI protocol, for the
client's tests and for end-to-end runs. Standard library only. It is a peer of
the box, never part of it, and shares no code with the box.

Wire formats:
  command frame  <Name key="value" key="value" />   (no line end, no escapes)
  data frame     "%04d %s %d %d\\r\\n" (header length, name, token, payload
                 length), the payload, CR LF; the header length counts the
                 whole header line

Channels: the client connects its core command channel to this server and
sends Hello (with its callbackPort); the server answers it. Further command
and data channels are opened by the server to the client's callback port
(the client's address, or --callback-host): a command channel starts with the
server's Hello command, a data channel with a data frame "Hello" (token 0)
whose payload is the channel id.

Usage:
  rui_test_server.py [-a ADDR] [-p PORT] [--callback-host ADDR]
                     [-s SCENARIO.json] [-l LOGFILE] [--control FIFO]

Scenario (a JSON object, every key optional):
  refuse         true: nothing listens, so the client's connection is refused
  hello_answer   list of [key, value]: the answer to the client's core Hello,
                 errCode first (default [["errCode", "ERR_SUCCESS"]]); the
                 Hello's commandToken is added last; "silent" as errCode
                 leaves the Hello unanswered
  answers        list of {"name", "errCode"?, "delay_ms"?, "silent"?,
                 "times"?}: rules for answering the client's commands, as
                 the "answer" command sets them
  writes         list of write sizes (cycled) for every frame sent; [] or
                 absent: each frame in one write
  steps          run in order once the core Hello is answered; each is a
                 command line (below) or {"echo": {...}}:
                 {"echo": {"channelId", "writes"?, "frames": [...]}} connects
                 to the callback port, writes the frames (each
                 {"command": NAME, "attrs": [[k, v], ...]} or {"data": NAME,
                 "token": N, "payload_hex": HEX}) in the given write sizes,
                 reads back as many bytes, compares them and logs "echo"

Commands, one per line on standard input, on the --control FIFO or as
scenario steps (CH is a channel id or "core"):
  send CH NAME [KEY=VALUE]...    a command; commandToken is added (the next
                                 server token) unless given
  data CH NAME TOKEN PAYLOAD     a data frame; PAYLOAD is hex:..., text:...,
                                 zeros:N, file:PATH, zlib:PAYLOAD (that
                                 payload through zlib.compress) or
                                 png:WIDTH:HEX (an 8-bit RGBA PNG of the
                                 pixels, rows of WIDTH, built here)
  write CH DATACH BUFID X Y W H DATATYPE PAYLOAD [SPLIT]
                                 "Write" on command channel CH and its data
                                 frame on data channel DATACH, the payload as
                                 for "data"; with SPLIT (a byte count) the
                                 payload stops there until "rest CH"
  rest CH                        the rest of the payload a split write held
  keep DIR                       every data frame received from now on is
                                 also written to DIR/NAME-TOKEN.bin
  header CH NAME TOKEN LENGTH    only a data frame's header line: the payload
                                 follows in raw writes (a stall mid-payload)
  raw CH PAYLOAD                 bytes as they are (malformed frames)
  repeat CH COUNT NAME [KEY=VALUE]...
                                 COUNT such commands, each with the next
                                 server token, in one write made in the
                                 background (a flood); its "sent" line, kind
                                 "repeat", tells when the client took them
  trickle CH                     from its next frame on, read the data
                                 channel at a few KiB a second (a reader
                                 that keeps the client's writes waiting);
                                 open it narrow, so that every read shows
                                 the client that bytes were taken
  open command ID [from ADDR] [narrow] | open data ID [from ADDR] [narrow]
                                 open a channel to the callback port (from
                                 another local address: a second server); a
                                 command channel waits for its Hello answer.
                                 narrow: a receive window of a few KiB and
                                 segments of an Ethernet's size, so that what
                                 the client writes and we have not read waits
                                 in the client, not in loopback's buffers
  close CH
  demo CH WIDTH HEIGHT PREFIX [video]
                                 the demo UI on the open command channel CH
                                 of a WIDTH x HEIGHT display: tiles and a
                                 highlight that the arrow keys move; after
                                 each frame PREFIX-N.png holds the screen it
                                 expects and "drawn" is logged; it draws
                                 its frame again on the client's
                                 OutputSettingsChanged. With "video" its
                                 background is transparent over the video
                                 plane, which it puts under its graphics
  answer NAME ERRCODE [DELAY_MS] [TIMES]
  answer NAME silent [TIMES]     how to answer the client's commands of that
                                 name (default: ERR_SUCCESS at once)
  writes N,N,... | writes whole  split every frame into writes of these sizes
  hold | release                 queue frames per channel, then write each
                                 channel's queue at once (pipelined)
  wait NAME [SECONDS]            until a command of that name came from the
                                 client (each one satisfies one wait)
  sleep MS                       pause the steps (the server goes on)
  ping                           does nothing; its "command" line tells that
                                 every command before it has been carried out
  quit                           close everything and exit (as SIGTERM does)

Log: one JSON object per line on standard output (or --log FILE), each with
"event", "t" (monotonic seconds) and its fields:
  ready      address, port
  channel    id, kind, origin ("client" or "server"), state ("open", "closed")
  sent, received
             channel, kind "command" with name and attrs (list of pairs), or
             kind "data" with name, token, length, payload_head (hex of the
             first 32 bytes); raw: hex; header: name, token, length
  refused    channel, reason        input that is not a frame; the channel closes
  echo       channel, ok, bytes, frames, first_difference?
  command    line, ok, error?
  stopped
"""

import argparse
import json
import os
import shlex
import signal
import socket
import struct
import sys
import threading
import time
import zlib

import demo_ui

# The frame texts the server builds itself: name and attribute order.
# Later command families add their rows here.
FRAMES = {
    "Hello": ["commandToken", "channelId", "version"],
    "Response": ["errCode", "commandToken"],
    "Shutdown": ["commandToken"],
    # Display, local-UI and audio commands the server sends.
    "RequestLocalUI": ["commandToken", "enable", "keyVal", "element"],
    "ListLocalUIElements": ["commandToken"],
    "WriteAudioData": ["commandToken", "channelId", "bufId", "length", "offset"],
    "PlayBuffer": ["commandToken", "decoderId", "bufId", "length", "offset", "configId", "streamFormat",
                   "encodedFormat", "pcmFlags", "pcmSampleRate", "pcmSampleSize", "streamId", "attenuation"],
    "Play": ["commandToken", "decoderId", "channelId", "configId", "streamFormat", "encodedFormat", "pcmFlags",
             "pcmSampleRate", "pcmSampleSize", "streamId", "attenuation"],
}
VERSION = "1.0"
SUCCESS = "ERR_SUCCESS"
DATA_HELLO = "Hello"
HEADER_AREA = 64          # receivers read a header line into 64 bytes
MIN_HEADER = 9            # four digits, three spaces, CR LF
MAX_TOKEN_BYTES = 1 << 20
IO_TIMEOUT = 30.0


class FrameError(Exception):
    pass


# ---- codec, from the wire format ------------------------------------------

def encode_command(name, attrs):
    text = "<" + name
    for key, value in attrs:
        value = str(value)
        if any(c in value for c in '"<>'):
            raise FrameError("value of %s cannot be written: %r" % (key, value))
        text += ' %s="%s"' % (key, value)
    return (text + " />").encode("latin-1")


def build_command(name, values):
    """values: dict; attributes in the table's order first, then the rest."""
    order = FRAMES.get(name, [])
    attrs = [(k, values[k]) for k in order if k in values]
    attrs += [(k, v) for k, v in values.items() if k not in order]
    return attrs


def encode_data(name, token, payload):
    header_length = 9 + len(name) + len(str(token)) + len(str(len(payload)))
    header = "%04d %s %d %d\r\n" % (header_length, name, token, len(payload))
    return header.encode("latin-1") + payload + b"\r\n"


def set_attr(attrs, key, value):
    for i, (k, _) in enumerate(attrs):
        if k == key:
            attrs[i] = (key, value)
            return
    attrs.append((key, value))


def scan_command(buf):
    """One command frame from the start of buf: (consumed, (name, attrs)),
    (consumed, None) for a tag that makes no command, (0, None) while
    incomplete. Raises FrameError for a name, key or value past the limit."""
    IDLE, NAME, BETWEEN, KEY, VALUE = range(5)
    state, quoted = IDLE, False
    key, value = bytearray(), bytearray()
    command = None

    def grow(acc, byte):
        if len(acc) >= MAX_TOKEN_BYTES:
            raise FrameError("name, key or value longer than %d bytes" % MAX_TOKEN_BYTES)
        acc.append(byte)

    def complete():
        set_attr(command[1], key.decode("latin-1"), value.decode("latin-1"))
        key.clear()
        value.clear()

    n = len(buf)
    i = 0
    while i < n:
        b = buf[i]
        slash_end = b == 0x2F and i + 1 < n and buf[i + 1] == 0x3E
        if b == 0x3C:                                   # '<'
            if state == IDLE:
                state = NAME
        elif b in (0x20, 0x09):                         # blank, TAB
            if state == NAME:
                command = (key.decode("latin-1"), [])
                key.clear()
                state = BETWEEN
            elif state == VALUE and quoted:
                grow(value, b)
            elif state == VALUE:
                complete()
                state = BETWEEN
        elif b == 0x3D:                                 # '='
            if state == KEY:
                state = VALUE
                quoted = i + 1 < n and buf[i + 1] == 0x22
                if quoted:
                    i += 1
            elif state == NAME:
                grow(key, b)
            elif state == VALUE:
                grow(value, b)
        elif b == 0x22:                                 # '"'
            if state == VALUE and quoted:
                complete()
                state = BETWEEN
            elif state in (NAME, KEY):
                grow(key, b)
            elif state == VALUE:
                grow(value, b)
        elif slash_end:
            if state != IDLE:
                if state == VALUE and not quoted:
                    complete()
                return i + 2, command
        elif b == 0x2F:                                 # '/' alone
            if state in (NAME, KEY):
                grow(key, b)
            elif state == VALUE:
                grow(value, b)
        else:
            if state == BETWEEN:
                state = KEY
            if state in (NAME, KEY):
                grow(key, b)
            elif state == VALUE:
                grow(value, b)
        i += 1
    return 0, None


def parse_header(line):
    """(name, token, length) of a header line (bytes, CR LF included)."""
    text = line.decode("latin-1")
    if not text.endswith("\r\n"):
        raise FrameError("header line does not end with CR LF")
    fields = text[:-2].split(" ")
    if len(fields) != 4 or not fields[1]:
        raise FrameError("header line %r is not four fields" % text)
    try:
        token, length = int(fields[2]), int(fields[3])
    except ValueError:
        raise FrameError("header line %r has no numbers" % text)
    return fields[1], token, length


def read_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise EOFError("stream ended after %d of %d bytes" % (len(data), count))
        data += part
    return bytes(data)


def read_data_frame(sock, first=b""):
    digits = first + read_exact(sock, 4 - len(first))
    if not digits.isdigit():
        raise FrameError("data frame header length %r is not a number" % digits)
    header_length = int(digits)
    if header_length < MIN_HEADER or header_length >= HEADER_AREA:
        raise FrameError("data frame header length %d is unreadable" % header_length)
    name, token, length = parse_header(digits + read_exact(sock, header_length - 4))
    payload = read_exact(sock, length)
    if read_exact(sock, 2) != b"\r\n":
        raise FrameError("data frame %s token %d has no CR LF after its payload" % (name, token))
    return name, token, payload


def png_rgba(width, pixels):
    """An 8-bit RGBA PNG of the pixels (4 bytes each, rows of width)."""
    row_bytes = width * 4
    if width <= 0 or len(pixels) % row_bytes:
        raise ValueError("png pixels are not whole rows of %d" % width)
    height = len(pixels) // row_bytes

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + pixels[y * row_bytes:(y + 1) * row_bytes] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def payload_from(text):
    kind, _, rest = text.partition(":")
    if kind == "hex":
        return bytes.fromhex(rest)
    if kind == "text":
        return rest.encode("utf-8")
    if kind == "zeros":
        return bytes(int(rest))
    if kind == "file":
        with open(rest, "rb") as f:
            return f.read()
    if kind == "zlib":
        return zlib.compress(payload_from(rest))
    if kind == "png":
        width, _, pixels = rest.partition(":")
        return png_rgba(int(width), bytes.fromhex(pixels))
    raise ValueError("payload must be hex:..., text:..., zeros:N, file:PATH, zlib:PAYLOAD or png:WIDTH:HEX")


# ---- server -----------------------------------------------------------------

class Log:
    def __init__(self, path):
        self._out = open(path, "a") if path else sys.stdout
        self._lock = threading.Lock()

    def write(self, event, **fields):
        record = dict({"event": event, "t": round(time.monotonic(), 6)}, **fields)
        with self._lock:
            self._out.write(json.dumps(record) + "\n")
            self._out.flush()


def describe(kind, name, attrs=None, token=None, payload=None):
    if kind == "command":
        return {"kind": kind, "name": name, "attrs": [list(a) for a in attrs]}
    return {"kind": kind, "name": name, "token": token, "length": len(payload),
            "payload_head": payload[:32].hex()}


class Channel:
    def __init__(self, server, sock, channel_id, kind, origin):
        self.server = server
        self.sock = sock
        self.id = channel_id
        self.kind = kind
        self.origin = origin
        self.held = []
        self.write_lock = threading.Lock()
        self.closed = False
        self.trickle = threading.Event()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def write(self, data, description):
        with self.write_lock:
            if self.server.holding:
                self.held.append((data, description))
                return
            self._write(data)
        self.server.log.write("sent", channel=self.id, **description)

    def release(self):
        with self.write_lock:
            held, self.held = self.held, []
            if held:
                self._write(b"".join(d for d, _ in held))
        for _, description in held:
            self.server.log.write("sent", channel=self.id, **description)

    def _write(self, data):
        sizes = self.server.write_sizes
        if not sizes:
            self.sock.sendall(data)
            return
        offset, turn = 0, 0
        while offset < len(data):
            size = sizes[turn % len(sizes)]
            self.sock.sendall(data[offset:offset + size])
            offset += size
            turn += 1

    def send_command(self, name, attrs):
        self.write(encode_command(name, attrs), describe("command", name, attrs))

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.server.log.write("channel", id=self.id, kind=self.kind, origin=self.origin, state="closed")
        self.server.forget(self)

    def serve(self):
        """Reads the client's frames until the channel ends."""
        try:
            if self.kind == "command":
                self._serve_commands()
            else:
                self._serve_data()
        except (FrameError, EOFError, OSError) as error:
            if not self.closed:
                self.server.log.write("refused", channel=self.id, reason=str(error))
        self.close()

    def _serve_commands(self):
        pending = b""
        while not self.closed:
            part = self.sock.recv(65536)
            if not part:
                return
            pending += part
            while pending:
                consumed, command = scan_command(pending)
                if consumed == 0:
                    break
                pending = pending[consumed:]
                if command is None:
                    self.server.log.write("refused", channel=self.id, reason="tag without a command")
                    continue
                name, attrs = command
                self.server.log.write("received", channel=self.id, **describe("command", name, attrs))
                self.server.on_command(self, name, attrs)

    def _serve_data(self):
        while not self.closed:
            first = self.sock.recv(1)
            if not first:
                return
            sock = _Throttled(self.sock) if self.trickle.is_set() else self.sock
            name, token, payload = read_data_frame(sock, first)
            fields = describe("data", name, token=token, payload=payload)
            keep = self.server.keep_dir
            if keep:
                # Names from the client are not trusted as paths.
                safe = "".join(c if c.isalnum() else "_" for c in name)
                fields["path"] = os.path.join(keep, "%s-%d.bin" % (safe, token))
                with open(fields["path"], "wb") as f:
                    f.write(payload)
            self.server.log.write("received", channel=self.id, **fields)


class Server:
    def __init__(self, log, address, port, callback_host, scenario):
        self.log = log
        self.scenario = scenario
        self.callback_host = callback_host
        self.write_sizes = list(scenario.get("writes", []))
        self.holding = False
        self.lock = threading.Condition()
        self.channels = {}
        self.answers = {}
        for rule in scenario.get("answers", []):
            self.answers[rule["name"]] = dict(rule)
        self.received = []          # names of the client's commands not yet waited for
        self.token = 0
        self.client = None          # (host, callback port) once the core Hello came
        self.demo = None            # the demo UI once started
        self.keep_dir = None        # where received data frames are kept
        self.split = {}             # channel -> (data channel, rest of a split payload)
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.address, self.port = self.listener.getsockname()
        if scenario.get("refuse"):
            # Bound but not listening: connections are refused at once.
            return
        self.listener.listen(5)

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        self.log.write("ready", address=self.address, port=self.port)

    def stop(self):
        self.stopping.set()
        self.listener.close()
        with self.lock:
            channels = list(self.channels.values())
        for channel in channels:
            channel.close()
        self.log.write("stopped")

    def next_token(self):
        with self.lock:
            self.token += 1
            return self.token

    def forget(self, channel):
        with self.lock:
            if self.channels.get(channel.id) is channel:
                del self.channels[channel.id]

    def channel(self, name):
        with self.lock:
            channel = self.channels.get("core" if name == "core" else int(name))
        if channel is None:
            raise ValueError("no channel %s" % name)
        return channel

    def _accept(self):
        while not self.stopping.is_set():
            try:
                sock, peer = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._core, args=(sock, peer), daemon=True).start()

    def _core(self, sock, peer):
        """The client's core channel: its Hello, the answer, then the steps."""
        with self.lock:
            if "core" in self.channels:
                self.log.write("refused", channel=None, reason="a second core channel from %s" % peer[0])
                sock.close()
                return
        channel = Channel(self, sock, "core", "command", "client")
        with self.lock:
            self.channels["core"] = channel
        self.log.write("channel", id="core", kind="command", origin="client", state="open", peer=peer[0])
        sock.settimeout(IO_TIMEOUT)
        pending = b""
        try:
            while True:
                part = sock.recv(65536)
                if not part:
                    raise EOFError("core channel closed before its Hello")
                pending += part
                consumed, command = scan_command(pending)
                if consumed:
                    break
        except (FrameError, EOFError, OSError) as error:
            self.log.write("refused", channel="core", reason=str(error))
            channel.close()
            return
        sock.settimeout(None)
        if command is None:
            self.log.write("refused", channel="core", reason="tag without a command")
            channel.close()
            return
        name, attrs = command
        self.log.write("received", channel="core", **describe("command", name, attrs))
        values = dict(attrs)
        try:
            token = int(values.get("commandToken", ""))
            callback = int(values.get("callbackPort", "0"))
        except ValueError:
            self.log.write("refused", channel="core", reason="Hello without a token or callback port")
            channel.close()
            return
        with self.lock:
            self.client = (self.callback_host or peer[0], callback)
            self.token = max(self.token, token)
        answer = [tuple(a) for a in self.scenario.get("hello_answer", [["errCode", SUCCESS]])]
        if dict(answer).get("errCode") != "silent":
            set_attr(answer, "commandToken", str(token))
            channel.send_command("Response", answer)
        threading.Thread(target=self._steps, daemon=True).start()
        rest = pending[consumed:]
        if rest:
            # Frames that came with the Hello are read as any later ones.
            sock_reader = _Prefixed(sock, rest)
            channel.sock = sock_reader
        channel.serve()

    def _steps(self):
        for step in self.scenario.get("steps", []):
            if self.stopping.is_set():
                return
            if isinstance(step, dict) and "echo" in step:
                self.echo(step["echo"])
            elif not self.command(step):
                self.stopping.set()
                return

    # ---- the client's commands ------------------------------------------

    def on_command(self, channel, name, attrs):
        with self.lock:
            self.received.append(name)
            self.lock.notify_all()
            demo = self.demo
        if name == "Response":
            if demo and channel.id == demo.channel:
                demo.on_response(attrs)
            return
        if demo and name == "CDIKeyEvent":
            demo.on_key(dict(attrs).get("keyVal", ""))
        if demo and name == "OutputSettingsChanged":
            demo.on_output_changed()
        values = dict(attrs)
        with self.lock:
            rule = dict(self.answers.get(name, {}))
            if rule.get("times") is not None:
                self.answers[name]["times"] -= 1
                if self.answers[name]["times"] <= 0:
                    del self.answers[name]
        if rule.get("silent"):
            return
        try:
            # Written as a number: nothing the client sent is copied as text.
            token = str(int(values.get("commandToken", "")))
        except ValueError:
            self.log.write("refused", channel=channel.id, reason="%s without a token" % name)
            return
        answer = [("errCode", rule.get("errCode", SUCCESS)), ("commandToken", token)]
        delay = rule.get("delay_ms", 0)
        if delay:
            threading.Timer(delay / 1000.0, self._answer, args=(channel, answer)).start()
        else:
            self._answer(channel, answer)

    def _answer(self, channel, answer):
        try:
            channel.send_command("Response", answer)
        except OSError as error:
            self.log.write("refused", channel=channel.id, reason="answer not written: %s" % error)

    # ---- channels the server opens --------------------------------------

    def connect_back(self, source=None, narrow=False):
        with self.lock:
            client = self.client
        if client is None:
            raise ValueError("no client yet")
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            if narrow:
                # Before connecting: the window is set in the handshake.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1460)
            if source:
                sock.bind((source, 0))
            sock.settimeout(IO_TIMEOUT)
            sock.connect(client)
        except OSError:
            sock.close()
            raise
        sock.settimeout(None)
        return sock

    def open(self, kind, channel_id, source=None, narrow=False):
        if kind not in ("command", "data"):
            raise ValueError("open command ID or open data ID")
        sock = self.connect_back(source, narrow)
        channel = Channel(self, sock, channel_id, kind, "server")
        with self.lock:
            self.channels[channel_id] = channel
        self.log.write("channel", id=channel_id, kind=kind, origin="server", state="open")
        if kind == "data":
            payload = str(channel_id).encode("latin-1")
            channel.write(encode_data(DATA_HELLO, 0, payload), describe("data", DATA_HELLO, token=0, payload=payload))
            threading.Thread(target=channel.serve, daemon=True).start()
            return
        attrs = build_command("Hello", {"commandToken": str(self.next_token()), "channelId": str(channel_id),
                                        "version": VERSION})
        channel.send_command("Hello", attrs)
        threading.Thread(target=channel.serve, daemon=True).start()
        self.wait("Response", IO_TIMEOUT)

    def echo(self, spec):
        """Writes frames to a new connection and checks that every byte comes back."""
        frames = bytearray()
        for frame in spec["frames"]:
            if "command" in frame:
                frames += encode_command(frame["command"], [tuple(a) for a in frame.get("attrs", [])])
            else:
                frames += encode_data(frame["data"], frame.get("token", 0), bytes.fromhex(frame.get("payload_hex", "")))
        channel_id = spec.get("channelId", 0)
        sock = self.connect_back()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(IO_TIMEOUT)   # reads and writes alike: a stuck client fails the check
        sizes = spec.get("writes") or [len(frames)]
        back = bytearray()
        failure = None

        def read_back():
            nonlocal failure
            try:
                while len(back) < len(frames):
                    part = sock.recv(65536)
                    if not part:
                        break
                    back.extend(part)
                    if back != frames[:len(back)]:
                        break   # no need to wait for the rest: it is wrong already
            except OSError as error:
                failure = str(error)

        reader = threading.Thread(target=read_back)
        reader.start()
        offset, turn = 0, 0
        try:
            while offset < len(frames):
                size = sizes[turn % len(sizes)]
                sock.sendall(bytes(frames[offset:offset + size]))
                offset += size
                turn += 1
        except OSError as error:
            failure = str(error)
        reader.join()
        sock.close()
        fields = {"channel": channel_id, "ok": back == frames and failure is None, "bytes": len(back),
                  "expected": len(frames), "frames": len(spec["frames"])}
        if back != frames:
            fields["first_difference"] = next((i for i, (a, b) in enumerate(zip(back, frames)) if a != b),
                                              min(len(back), len(frames)))
        if failure:
            fields["error"] = failure
        self.log.write("echo", **fields)

    # ---- command lines --------------------------------------------------

    def wait(self, name, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            while name not in self.received:
                left = deadline - time.monotonic()
                if left <= 0 or self.stopping.is_set():
                    raise ValueError("no %s from the client within %g s" % (name, seconds))
                self.lock.wait(min(left, 0.5))
            self.received.remove(name)

    def command(self, line):
        """Runs one command line; False when the server is to stop."""
        line = line.strip()
        if not line or line.startswith("#"):
            return True
        try:
            words = shlex.split(line)
            verb, args = words[0], words[1:]
            if verb == "quit":
                self.log.write("command", line=line, ok=True)
                return False
            self._run(verb, args)
            self.log.write("command", line=line, ok=True)
        except (ValueError, IndexError, KeyError, FrameError, OSError) as error:
            self.log.write("command", line=line, ok=False, error=str(error) or type(error).__name__)
        return True

    def _run(self, verb, args):
        if verb == "send":
            values = dict(a.split("=", 1) for a in args[2:])
            values.setdefault("commandToken", str(self.next_token()))
            self.channel(args[0]).send_command(args[1], build_command(args[1], values))
        elif verb == "data":
            payload = payload_from(args[3])
            token = int(args[2])
            self.channel(args[0]).write(encode_data(args[1], token, payload),
                                        describe("data", args[1], token=token, payload=payload))
        elif verb == "header":
            name, token, length = args[1], int(args[2]), int(args[3])
            header = encode_data(name, token, bytes(length))[:-(length + 2)]
            self.channel(args[0]).write(header, {"kind": "header", "name": name, "token": token, "length": length})
        elif verb == "write":
            channel, data_channel = args[0], args[1]
            payload = payload_from(args[8])
            token = self.next_token()
            values = {"commandToken": str(token), "bufId": args[2], "x": args[3], "y": args[4], "width": args[5],
                      "height": args[6], "dataType": args[7], "channelId": data_channel}
            self.channel(channel).send_command("Write", build_command("Write", values))
            frame = encode_data(args[7], token, payload)
            target = self.channel(data_channel)
            if len(args) > 9:
                cut = len(frame) - len(payload) - 2 + int(args[9])
                with self.lock:
                    self.split[channel] = (target, frame[cut:], args[7], token)
                frame = frame[:cut]
            target.write(frame, {"kind": "data", "name": args[7], "token": token, "length": len(payload),
                                 "written": len(frame)})
        elif verb == "rest":
            with self.lock:
                target, rest, name, token = self.split.pop(args[0])
            target.write(rest, {"kind": "rest", "name": name, "token": token, "written": len(rest)})
        elif verb == "keep":
            os.makedirs(args[0], exist_ok=True)
            self.keep_dir = args[0]
        elif verb == "repeat":
            target, count, name = self.channel(args[0]), int(args[1]), args[2]
            values = dict(a.split("=", 1) for a in args[3:])
            first = self.token + 1
            frames = b"".join(
                encode_command(name, build_command(name, dict(values, commandToken=str(self.next_token()))))
                for _ in range(count))
            description = {"kind": "repeat", "name": name, "count": count, "first": first, "last": self.token}
            threading.Thread(target=self._write_quietly, args=(target, frames, description), daemon=True).start()
        elif verb == "trickle":
            self.channel(args[0]).trickle.set()
        elif verb == "raw":
            data = payload_from(args[1])
            self.channel(args[0]).write(data, {"kind": "raw", "hex": data.hex()})
        elif verb == "open":
            narrow = args[-1:] == ["narrow"]
            rest = args[:-1] if narrow else args
            if len(rest) not in (2, 4) or (len(rest) == 4 and rest[2] != "from"):
                raise ValueError("open command|data ID [from ADDR] [narrow]")
            self.open(rest[0], int(rest[1]), rest[3] if len(rest) == 4 else None, narrow)
        elif verb == "close":
            self.channel(args[0]).close()
        elif verb == "demo":
            if len(args) == 5 and args[4] != "video":
                raise ValueError("demo CH WIDTH HEIGHT PREFIX [video]")
            demo = demo_ui.DemoUI(self, int(args[0]), int(args[1]), int(args[2]), args[3], video=len(args) == 5)
            with self.lock:
                self.demo = demo
            demo.start()
        elif verb == "answer":
            rule = {"name": args[0]}
            if args[1] == "silent":
                rule["silent"] = True
                rest = args[2:]
            else:
                rule["errCode"] = args[1]
                if any(c in args[1] for c in '"<>'):
                    raise FrameError("errCode %r cannot be written" % args[1])
                rule["delay_ms"] = int(args[2]) if len(args) > 2 else 0
                rest = args[3:]
            if rest:
                rule["times"] = int(rest[0])
            with self.lock:
                self.answers[args[0]] = rule
        elif verb == "writes":
            self.write_sizes = [] if args[0] == "whole" else [int(n) for n in args[0].split(",")]
            if any(n <= 0 for n in self.write_sizes):
                raise ValueError("write sizes must be positive")
        elif verb == "hold":
            self.holding = True
        elif verb == "release":
            self.holding = False
            with self.lock:
                channels = list(self.channels.values())
            for channel in channels:
                channel.release()
        elif verb == "wait":
            self.wait(args[0], float(args[1]) if len(args) > 1 else IO_TIMEOUT)
        elif verb == "sleep":
            self.stopping.wait(int(args[0]) / 1000.0)
        elif verb == "ping":
            pass
        else:
            raise ValueError("unknown command %s" % verb)

    def _write_quietly(self, channel, data, description):
        try:
            channel.write(data, description)
        except OSError as error:
            self.log.write("refused", channel=channel.id, reason="write failed: %s" % error)


class _Throttled:
    """A socket read a little at a time."""

    def __init__(self, sock):
        self._sock = sock

    def recv(self, count):
        time.sleep(0.1)
        return self._sock.recv(min(count, 1024))


class _Prefixed:
    """A socket whose first reads return bytes already taken from it."""

    def __init__(self, sock, prefix):
        self._sock = sock
        self._prefix = prefix

    def recv(self, count):
        if self._prefix:
            part, self._prefix = self._prefix[:count], self._prefix[count:]
            return part
        return self._sock.recv(count)

    def __getattr__(self, name):
        return getattr(self._sock, name)


def read_lines(stream, on_line):
    for raw in stream:
        if not on_line(raw.decode("utf-8", "replace")):
            return


STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


def stop_on_signal(server):
    signal.sigwait(STOP_SIGNALS)
    server.stopping.set()


def main(argv):
    # A Python signal handler runs on the main thread between two of its
    # steps, which may fall inside stopping.wait() while that thread holds
    # the event's lock: setting the event from the handler would then wait
    # for that lock for ever. So the stop signals are blocked in every
    # thread (threads started later inherit the mask) and one thread waits
    # for them. A signal ignored at start (a background job's SIGINT) would
    # never reach that thread: the default disposition takes it back.
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    parser = argparse.ArgumentParser(description="Test remote-UI server (see the module text).")
    parser.add_argument("-a", "--address", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, default=0, help="TCP port (0: any free one)")
    parser.add_argument("--callback-host", help="where to open channels (default: the client's address)")
    parser.add_argument("-s", "--scenario", help="JSON scenario file")
    parser.add_argument("-l", "--log", help="append the log to this file, not stdout")
    parser.add_argument("--control", metavar="FIFO", help="also read commands from this FIFO")
    options = parser.parse_args(argv)
    scenario = {}
    try:
        if options.scenario:
            with open(options.scenario) as f:
                scenario = json.load(f)
        if not isinstance(scenario, dict):
            raise ValueError("the scenario must be a JSON object")
        server = Server(Log(options.log), options.address, options.port, options.callback_host, scenario)
    except (OSError, ValueError) as error:
        print("rui_test_server: %s" % error, file=sys.stderr)
        return 2

    def on_line(line):
        if not server.command(line):
            server.stopping.set()
            return False
        return True

    threading.Thread(target=stop_on_signal, args=(server,), daemon=True).start()
    if sys.stdin is not None:
        # End of input leaves the server running.
        threading.Thread(target=read_lines, args=(sys.stdin.buffer, on_line), daemon=True).start()
    if options.control:
        if not os.path.exists(options.control):
            os.mkfifo(options.control)
        # Opened for writing too, so the FIFO never ends when a writer closes it.
        fifo = os.fdopen(os.open(options.control, os.O_RDWR), "rb")
        threading.Thread(target=read_lines, args=(fifo, on_line), daemon=True).start()
    server.start()
    server.stopping.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
