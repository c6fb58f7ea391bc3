#!/usr/bin/python3
"""Smoke test of the test remote-UI server: its scanner on the wire format's
own cases, then the server on loopback with this script as the client: the
core Hello and its answer, scripted answers (codes, silence, delays), the
channels it opens to the callback port, held-back frames and split writes.
Exits 0 when every check holds, 1 otherwise."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rui_test_server as rts  # noqa: E402

WAIT = 30.0
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: %s" % what, file=sys.stderr)


def scanner_cases():
    cases = [
        (b'<Hello commandToken="1" />rest', 26, ("Hello", [("commandToken", "1")])),
        (b'<A x="a b" />', 13, ("A", [("x", "a b")])),
        (b'<A x="a/>b" />', 9, ("A", [])),
        (b'<A x=5/>', 8, ("A", [("x", "5")])),
        (b'<Hello/>', 8, None),
        (b'junk<A b="1" />', 15, ("A", [("b", "1")])),
        (b'<A b="1" /', 0, None),
    ]
    for text, consumed, command in cases:
        got = rts.scan_command(text)
        check(got == (consumed, command), "scan %r gives %r" % (text, got))
    try:
        rts.scan_command(b'<A x="' + b"v" * (rts.MAX_TOKEN_BYTES + 1))
        check(False, "an overlong value is refused")
    except rts.FrameError:
        pass
    check(rts.encode_data("Hello", 0, b"x") == b"0016 Hello 0 1\r\nx\r\n", "header of Hello 0 1")
    check(rts.encode_data("TenLetters", 123, bytes(65536))[:5] == b"0027 ", "header length 27")
    with tempfile.NamedTemporaryFile() as clip:
        clip.write(b"\x0b\x77\x00\xff")
        clip.flush()
        check(rts.payload_from("file:" + clip.name) == b"\x0b\x77\x00\xff", "a file payload is the file's bytes")
    try:
        rts.encode_command("Text", [("text", 'say "hi"')])
        check(False, "a quote in a value is refused")
    except rts.FrameError:
        pass
    import struct
    import zlib
    check(zlib.decompress(rts.payload_from("zlib:hex:00ff00ff")) == b"\x00\xff\x00\xff", "zlib payload")
    png = rts.payload_from("png:2:" + "ff000080" * 4)
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (2, 2), "png payload 2x2")
    with tempfile.NamedTemporaryFile() as f:
        f.write(b"abc")
        f.flush()
        check(rts.payload_from("file:" + f.name) == b"abc", "file payload")
    try:
        rts.payload_from("png:3:" + "00" * 8)
        check(False, "png pixels that are no whole rows are refused")
    except ValueError:
        pass


class Client:
    """The client's side: the core channel and the callback port."""

    def __init__(self):
        self.callback = socket.socket()
        self.callback.bind(("127.0.0.1", 0))
        self.callback.listen(5)
        self.callback.settimeout(WAIT)
        self.core = None
        self.pending = {}   # bytes read past the last frame, per socket

    def connect(self, port):
        self.core = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.send(self.core, "Hello", [("commandToken", "1"), ("channelId", "0"), ("version", "1.0"),
                                       ("callbackPort", str(self.callback.getsockname()[1]))])

    @staticmethod
    def send(sock, name, attrs):
        sock.sendall(rts.encode_command(name, attrs))

    def next_command(self, sock=None):
        sock = sock or self.core
        pending = self.pending.get(sock, b"")
        while True:
            consumed, command = rts.scan_command(pending)
            if consumed:
                self.pending[sock] = pending[consumed:]
                return command
            part = sock.recv(65536)
            if not part:
                raise EOFError("channel closed")
            pending += part


class Server:
    def __init__(self, scenario):
        self.dir = tempfile.mkdtemp(prefix="rui_smoke_")
        path = os.path.join(self.dir, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.fifo = os.path.join(self.dir, "control")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "rui_test_server.py"),
             "--scenario", path, "--control", self.fifo],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = self.wait_for(lambda e: e["event"] == "ready")["port"]
        self.control = None

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(json.loads(line))
                self.changed.notify_all()

    def wait_for(self, predicate):
        with self.changed:
            found = []
            self.changed.wait_for(lambda: found.extend(e for e in self.lines if predicate(e)) or found, WAIT)
        if not found:
            raise TimeoutError("no matching log line")
        return found[0]

    def command(self, line):
        """Runs a command line and waits until the server has carried it out."""
        if self.control is None:
            self.control = open(self.fifo, "w")
        self.control.write(line + "\n")
        self.control.flush()
        result = self.wait_for(lambda e: e["event"] == "command" and e["line"] == line)
        check(result["ok"], "%s: %s" % (line, result.get("error")))
        with self.changed:
            self.lines.remove(result)   # a repeated line waits for its own result

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def server_cases():
    server = Server({"hello_answer": [["errCode", "ERR_SUCCESS"], ["doubleBufferingSupport", "1"]],
                     "answers": [{"name": "Fill", "errCode": "ERR_BAD_ID"}]})
    client = Client()
    try:
        client.connect(server.port)
        check(client.next_command() == ("Response", [("errCode", "ERR_SUCCESS"), ("doubleBufferingSupport", "1"),
                                                     ("commandToken", "1")]), "answer to Hello")

        # Scripted answers, in the order the commands came.
        server.command("answer Quiet silent 1")
        server.command("answer Slow ERR_FAIL 200")
        client.send(client.core, "Fill", [("commandToken", "2")])
        client.send(client.core, "Quiet", [("commandToken", "3")])
        client.send(client.core, "Other", [("commandToken", "4")])
        check(client.next_command() == ("Response", [("errCode", "ERR_BAD_ID"), ("commandToken", "2")]), "Fill")
        check(client.next_command() == ("Response", [("errCode", "ERR_SUCCESS"), ("commandToken", "4")]),
              "Quiet is not answered, Other is")
        client.send(client.core, "Quiet", [("commandToken", "5")])
        check(client.next_command()[1][1] == ("commandToken", "5"), "the silence was for one command only")
        sent = time.monotonic()
        client.send(client.core, "Slow", [("commandToken", "6")])
        check(client.next_command() == ("Response", [("errCode", "ERR_FAIL"), ("commandToken", "6")]), "Slow")
        check(time.monotonic() - sent >= 0.2, "Slow answered after its delay")

        # A command channel the server opens: its Hello, our answer.
        opener = threading.Thread(target=server.command, args=("open command 3",))
        opener.start()
        channel, _ = client.callback.accept()
        channel.settimeout(WAIT)
        hello = client.next_command(channel)
        check(hello[0] == "Hello" and ("channelId", "3") in hello[1] and ("version", "1.0") in hello[1],
              "Hello of an opened command channel: %r" % (hello,))
        token = dict(hello[1])["commandToken"]
        client.send(channel, "Response", [("errCode", "ERR_SUCCESS"), ("commandToken", token)])
        opener.join()
        check(int(token) > 1, "the server's tokens stay above the client's")

        # A data channel: the greeting, then frames held back and written
        # together, in writes of one byte.
        server.command("open data 4")
        data, _ = client.callback.accept()
        data.settimeout(WAIT)
        check(rts.read_data_frame(data) == ("Hello", 0, b"4"), "data channel greeting")
        server.command("writes 1")
        server.command("hold")
        server.command("data 4 raw 9 hex:0d0a00ff")
        server.command('data 4 raw 10 "text:<A />"')
        server.command("release")
        check(rts.read_data_frame(data) == ("raw", 9, b"\r\n\x00\xff"), "first held frame")
        check(rts.read_data_frame(data) == ("raw", 10, b"<A />"), "second held frame")
        server.command("header 4 part 11 5")
        server.command("raw 4 hex:01020304050d0a")
        check(rts.read_data_frame(data) == ("part", 11, b"\x01\x02\x03\x04\x05"), "a header, then its payload raw")
        server.command("writes whole")

        # A channel from a second local address: another server, as far as
        # the client can tell.
        opener = threading.Thread(target=server.command, args=("open command 5 from 127.0.0.2",))
        opener.start()
        second, peer = client.callback.accept()
        second.settimeout(WAIT)
        check(peer[0] == "127.0.0.2", "opened from the second address: %s" % peer[0])
        hello = client.next_command(second)
        client.send(second, "Response", [("errCode", "ERR_NO_SESSION"), ("commandToken", dict(hello[1])["commandToken"])])
        opener.join()

        server.command("send core Shutdown")
        check(client.next_command()[0] == "Shutdown", "Shutdown from the server")
        sent = server.wait_for(lambda e: e["event"] == "sent" and e.get("name") == "Shutdown")
        check(sent["channel"] == "core" and sent["kind"] == "command", "the log names the frame")

        server.command("raw core text:<X")
        check(rts.read_exact(client.core, 2) == b"<X", "raw bytes as they are")
    finally:
        server.stop()
    check(server.process.returncode == 0, "the server ends on SIGTERM")


def refused_case():
    server = Server({"refuse": True})
    try:
        socket.create_connection(("127.0.0.1", server.port), timeout=WAIT).close()
        check(False, "a refusing server refuses the connection")
    except ConnectionRefusedError:
        pass
    finally:
        server.stop()


def main():
    scanner_cases()
    server_cases()
    refused_case()
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
