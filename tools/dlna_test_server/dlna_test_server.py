#!/usr/bin/env python3
"""A DLNA-style media server for tests: serves the files of one folder over
HTTP with the time-seek, range and trick-play answers the box's streamer
expects.

Requests
  GET /<file>                      the whole file, 200
    Range: bytes=a-[b]             206 with Content-Range
    TimeSeekRange.dlna.org: npt=s- the file from the last I-frame at or before
                                   s, 200, with the range it serves
    TimeSeekRange.dlna.org: npt=s-e and frameCount.rvualliance.org: n
                                   trick play: the I-frames from s to e (at
                                   most n), their bytes only, with
                                   frameMap.rvualliance.org and
                                   frameCount.rvualliance.org
  Scripted answers, by path prefix (they combine: /eom/drip/4096/a.ts):
    /eom/...                       adds eom-indicator.rvualliance.org
    /keepalive/...                 keeps the connection open after the answer,
                                   without "Connection: close", as servers
                                   that keep connections alive do; the
                                   locations of /redirect and /loop keep the
                                   prefix
    /drip/<bytes>/...              sends the body <bytes> at a time, waiting
                                   for the next line on the control FIFO
                                   (--control) before each further piece
    /hold/...                      answers nothing, not even the status line,
                                   until the next line on the control FIFO
    /redirect/<code>/<rest>        <code> (302 or 303) to http://host:port/<rest>
    /location/<code>?to=<url>      <code> with exactly that Location (may be empty)
    /loop/<n>                      302 to /loop/<n+1>, without end
    /status/<code>/...             that status with an empty body
    /fail/<code>/<n>/...           the n-th request of this path (from 1)
                                   gets that status with an empty body; the
                                   others are answered as without the prefix
    /short/<bytes>/...             announces the whole body, sends only its
                                   first <bytes> and closes the connection
    /length/<bytes>/...            announces <bytes> as Content-Length, sends
                                   the whole body and closes the connection
    /nolength/...                  announces no length: the body ends when
                                   the connection closes
    /http10/...                    answers as an HTTP/1.0 server does

Time-seek offsets come from an index of the video stream's packets made with
"ffprobe -show_packets" on first use of a file.

Output: one JSON line {"event": "ready", "port": N} on stdout once listening;
every request is appended to the --log file as one JSON line with its request
line and its header lines in the order received.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INDEXES = {}
INDEX_LOCK = threading.Lock()
LOG_LOCK = threading.Lock()


def packet_index(path):
    """[(time_s, pos, key)] of the first video stream's packets, by position."""
    with INDEX_LOCK:
        if path in INDEXES:
            return INDEXES[path]
        out = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "packet=pts_time,pos,flags", "-of", "csv=p=0", path],
            check=True, capture_output=True, text=True).stdout
        packets = []
        for line in out.splitlines():
            fields = line.strip().split(",")
            if len(fields) < 3 or fields[0] in ("", "N/A") or fields[1] in ("", "N/A"):
                continue
            packets.append((float(fields[0]), int(fields[1]), "K" in fields[2]))
        packets.sort(key=lambda p: p[1])
        if packets:
            first = min(p[0] for p in packets)
            packets = [(t - first, pos, key) for t, pos, key in packets]
        INDEXES[path] = packets
        return packets


def npt_seconds(text):
    text = text.strip()
    if ":" in text:
        parts = [float(p) for p in text.split(":")]
        while len(parts) < 3:
            parts.append(0.0)
        return parts[0] * 3600 + parts[1] * 60 + parts[2]
    return float(text)


def npt(seconds):
    return "%.3f" % seconds


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DlnaTestServer/1.0"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        entry = {"request": self.requestline, "path": self.path,
                 "headers": [[name, value] for name, value in self.headers.items()]}
        with LOG_LOCK:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def answer(self, code, fields, body_source=None, length=0):
        self.send_response(code)
        for name, value in fields:
            self.send_header(name, value)
        if self.declared is not None:
            length = self.declared
        if not self.no_length:
            self.send_header("Content-Length", str(length))
        # A body that does not end as announced can only end with the connection.
        keep_alive = self.keep_alive and self.cut is None and self.declared is None and not self.no_length
        if not keep_alive:
            self.send_header("Connection", "close")
        self.end_headers()
        if body_source:
            self.send_body(body_source)
        # Kept alive, the connection waits for a next request that the box
        # never sends, until the box hangs up.
        self.close_connection = not keep_alive

    def send_body(self, pieces):
        left = self.cut
        for index, piece in enumerate(pieces):
            if index > 0 and self.drip:
                self.server.wait_control()
            if left is not None:
                piece = piece[:left]
                left -= len(piece)
            try:
                self.wfile.write(piece)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                return
            if left == 0:
                return

    def pieces(self, path, ranges):
        """The bytes of (start, end) ranges of a file, in pieces."""
        size = self.drip or 256 * 1024
        with open(path, "rb") as media:
            for start, end in ranges:
                media.seek(start)
                left = end - start
                while left > 0:
                    data = media.read(min(size, left))
                    if not data:
                        return
                    left -= len(data)
                    yield data

    def do_GET(self):
        self.record()
        path = urllib.parse.urlsplit(self.path)
        parts = [p for p in path.path.split("/") if p]
        extra = []
        self.drip = 0
        self.keep_alive = False
        self.cut = None        # bytes of the body sent before the connection closes
        self.declared = None   # the Content-Length announced, whatever the body is
        self.no_length = False
        self.protocol_version = Handler.protocol_version
        again = ""   # the prefixes a location of ours carries on
        while parts:
            if parts[0] == "keepalive":
                self.keep_alive = True
                again = "keepalive/"
                parts = parts[1:]
            elif parts[0] == "eom":
                extra.append(("eom-indicator.rvualliance.org", "1"))
                parts = parts[1:]
            elif parts[0] == "drip" and len(parts) > 1:
                self.drip = int(parts[1])
                parts = parts[2:]
            elif parts[0] == "short" and len(parts) > 1:
                self.cut = int(parts[1])
                parts = parts[2:]
            elif parts[0] == "length" and len(parts) > 1:
                self.declared = int(parts[1])
                parts = parts[2:]
            elif parts[0] == "nolength":
                self.no_length = True
                parts = parts[1:]
            elif parts[0] == "http10":
                self.protocol_version = "HTTP/1.0"
                parts = parts[1:]
            elif parts[0] == "hold":
                self.server.wait_control()
                parts = parts[1:]
            elif parts[0] == "redirect" and len(parts) > 1:
                host = "%s:%d" % self.server.server_address[:2]
                return self.answer(int(parts[1]), [("Location", "http://%s/%s%s" % (host, again, "/".join(parts[2:])))])
            elif parts[0] == "location" and len(parts) > 1:
                query = urllib.parse.parse_qs(path.query, keep_blank_values=True)
                return self.answer(int(parts[1]), [("Location", query.get("to", [""])[0])])
            elif parts[0] == "loop" and len(parts) > 1:
                host = "%s:%d" % self.server.server_address[:2]
                return self.answer(302, [("Location", "http://%s/%sloop/%d" % (host, again, int(parts[1]) + 1))])
            elif parts[0] == "status" and len(parts) > 1:
                return self.answer(int(parts[1]), [])
            elif parts[0] == "fail" and len(parts) > 2:
                with LOG_LOCK:
                    count = self.server.fail_counts.get(path.path, 0) + 1
                    self.server.fail_counts[path.path] = count
                if count == int(parts[2]):
                    return self.answer(int(parts[1]), [])
                parts = parts[3:]
            else:
                break
        name = "/".join(parts)
        media = os.path.realpath(os.path.join(self.server.root, name))
        if not media.startswith(self.server.root + os.sep) or not os.path.isfile(media):
            return self.answer(404, [])
        total = os.path.getsize(media)

        seek = self.headers.get("TimeSeekRange.dlna.org")
        frames = self.headers.get("frameCount.rvualliance.org")
        byte_range = self.headers.get("Range")
        if seek and frames:
            return self.trick(media, seek, int(frames), extra)
        if seek:
            return self.time_seek(media, total, seek, extra)
        if byte_range:
            match = re.match(r"bytes=(\d+)-(\d*)$", byte_range.strip())
            if not match or int(match.group(1)) >= total:
                return self.answer(416, [("Content-Range", "bytes */%d" % total)])
            start = int(match.group(1))
            end = min(int(match.group(2)) + 1, total) if match.group(2) else total
            fields = extra + [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, total))]
            return self.answer(206, fields, self.pieces(media, [(start, end)]), end - start)
        return self.answer(200, extra, self.pieces(media, [(0, total)]), total)

    def time_seek(self, media, total, seek, extra):
        text = seek.strip()
        if text.startswith("npt="):
            text = text[4:]
        start_s = npt_seconds(text.split("-")[0])
        packets = packet_index(media)
        keys = [p for p in packets if p[2] and p[0] <= start_s + 1e-6]
        # From the first I-frame on, the answer starts at the file's start, so
        # that the tables before it come too.
        start_t, start = (keys[-1][0], keys[-1][1]) if len(keys) > 1 else (0.0, 0)
        duration = max((p[0] for p in packets), default=0.0)
        fields = extra + [("TimeSeekRange.dlna.org", "npt=%s-%s/%s bytes=%d-%d/%d" % (
            npt(start_t), npt(duration), npt(duration), start, total - 1, total))]
        return self.answer(200, fields, self.pieces(media, [(start, total)]), total - start)

    def trick(self, media, seek, count, extra):
        text = seek.strip()
        if text.startswith("npt="):
            text = text[4:]
        ends = text.split("-")
        start_s = npt_seconds(ends[0])
        end_s = npt_seconds(ends[1].split("/")[0]) if len(ends) > 1 and ends[1].split("/")[0] else None
        packets = packet_index(media)
        total = os.path.getsize(media)
        low, high = (start_s, end_s) if end_s is None or end_s >= start_s else (end_s, start_s)
        chosen = []
        for i, (t, pos, key) in enumerate(packets):
            if not key or t < low - 1e-6 or (high is not None and t > high + 1e-6):
                continue
            after = packets[i + 1][1] if i + 1 < len(packets) else total
            chosen.append((t, pos, after))
        if end_s is not None and end_s < start_s:
            chosen.reverse()
        chosen = chosen[:max(count, 0)]
        entries, ranges, offset = [], [], 0
        for number, (t, pos, after) in enumerate(chosen):
            entries.append("Frame:%d %s %d" % (number, npt(t), offset))
            ranges.append((pos, after))
            offset += after - pos
        fields = extra + [("frameMap.rvualliance.org", ", ".join(entries)),
                          ("frameCount.rvualliance.org", str(len(entries)))]
        return self.answer(200, fields, self.pieces(media, ranges), offset)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, log_path, control):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root)
        self.log_path = log_path
        self.control = control
        self.control_lock = threading.Lock()
        self.control_file = None
        self.fail_counts = {}

    def wait_control(self):
        """Blocks until the test writes a line to the control FIFO."""
        if not self.control:
            return
        with self.control_lock:
            if self.control_file is None:
                self.control_file = open(self.control, "r")
            line = self.control_file.readline()
            if not line:
                self.control_file.close()
                self.control_file = open(self.control, "r")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="folder of the served files")
    parser.add_argument("--log", required=True, help="JSON lines of the requests")
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on")
    parser.add_argument("--control", help="FIFO whose lines release the pieces of a drip")
    args = parser.parse_args()
    server = Server((args.host, args.port), args.root, args.log, args.control)
    print(json.dumps({"event": "ready", "port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
