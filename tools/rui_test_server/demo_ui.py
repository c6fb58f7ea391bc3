"""The test server's demo UI: a row of tiles drawn with fills and copies into
the client's display buffer, and a highlight that the arrow keys move. With
video, the rest of the buffer is transparent, as a server leaves it over its
video, and the video plane lies under it: a stream the box plays shows
beneath the tiles, black while none plays. After
each frame it writes the PNG it expects of the screen, from its own model of
what it drew. When the client reports that its output changed, the demo draws
its frame again, as a server must: the client may have lost the picture with
the change. Standard library only."""

import queue
import struct
import threading
import zlib

DISPLAY = "2147483647"
VIDEO = "2147483646"
TILES = 4
# The simulated remote's arrow keys as the client sends them (pressed).
LEFT, RIGHT = 0xE102, 0xE103
PRESSED = 0x10000

BACKGROUND = (0x10, 0x18, 0x28)
# With video: transparent in the buffer, where the screen shows the video
# plane, black without a stream.
VIDEO_BACKGROUND = (0x00, 0x00, 0x00)
HIGHLIGHT = (0xF0, 0xC0, 0x00)
TILE = (0x30, 0x60, 0xC0)
MARK = (0xE0, 0xE0, 0xE0)


def write_png(path, width, rows):
    """An 8-bit RGB PNG of the rows (bytearrays of width * 3 bytes)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1))
                + chunk(b"IEND", b""))


def argb(rgb):
    return "FF%02X%02X%02X" % rgb


class DemoUI:
    """Draws on command channel `channel` of `server`; frames and key moves
    run on the demo's own thread, answers arrive through on_response."""

    def __init__(self, server, channel, width, height, prefix, video=False):
        self.server, self.channel = server, channel
        self.video = video
        self.width, self.height, self.prefix = width, height, prefix
        self.selected = 0
        self.frame = 0
        self.answers = {}
        self.answered = threading.Condition()
        self.moves = queue.Queue()
        self.tile_id = None
        self.tw, self.th = width // 8, height // 6
        self.step = width // 5
        self.x0, self.y0 = width // 10, height // 3

    def start(self):
        threading.Thread(target=self._run, daemon=True).start()

    def on_response(self, attrs):
        values = dict(attrs)
        with self.answered:
            self.answers[values.get("commandToken", "")] = values
            self.answered.notify_all()

    def on_key(self, key_value):
        try:
            code = int(key_value, 16)
        except ValueError:
            return
        if code & PRESSED and (code & 0xFFFF) in (LEFT, RIGHT):
            self.moves.put(1 if code & 0xFFFF == RIGHT else -1)

    def on_output_changed(self):
        # The same frame again, the highlight where it was.
        self.moves.put(0)

    def _ask(self, name, **values):
        token = str(self.server.next_token())
        values["commandToken"] = token
        self.server.channel(self.channel).send_command(name, [(k, str(v)) for k, v in values.items()])
        with self.answered:
            if not self.answered.wait_for(lambda: token in self.answers, 30):
                raise ValueError("no answer to %s" % name)
            answer = self.answers.pop(token)
        if answer.get("errCode") != "ERR_SUCCESS":
            raise ValueError("%s answered %s" % (name, answer.get("errCode")))
        return answer

    def _run(self):
        try:
            if self.video:
                # The video plane under the graphics, bottommost first; a
                # client that does not take z-lists shows the graphics alone.
                try:
                    self._ask("SetZList", zlist="%s,%s" % (VIDEO, DISPLAY))
                except ValueError:
                    pass
            self.tile_id = self._ask("AllocateBuffer", width=self.tw, height=self.th, color=argb(TILE),
                                     pixelFormat="ARGB-32")["bufId"]
            # A mark in the tile's corner, so that the copies show the tile's own pixels.
            self._ask("FillBlit", dstBufId=self.tile_id, dstX=0, dstY=0, width=self.tw // 4, height=self.th // 4,
                      color=argb(MARK))
            while not self.server.stopping.is_set():
                self._draw()
                move = self.moves.get()
                self.selected = (self.selected + move) % TILES
        except (ValueError, OSError) as error:
            self.server.log.write("demo", ok=False, error=str(error))

    def _draw(self):
        background = VIDEO_BACKGROUND if self.video else BACKGROUND
        rows = [bytearray(bytes(background) * self.width) for _ in range(self.height)]

        def fill(x, y, w, h, rgb):
            for row in rows[y:y + h]:
                row[x * 3:(x + w) * 3] = bytes(rgb) * w

        self._ask("FillBlit", dstBufId=DISPLAY, dstX=0, dstY=0, width=self.width, height=self.height,
                  color="00000000" if self.video else argb(BACKGROUND))
        hx, hy = self.x0 + self.selected * self.step - 6, self.y0 - 6
        self._ask("FillBlit", dstBufId=DISPLAY, dstX=hx, dstY=hy, width=self.tw + 12, height=self.th + 12,
                  color=argb(HIGHLIGHT))
        fill(hx, hy, self.tw + 12, self.th + 12, HIGHLIGHT)
        for i in range(TILES):
            x = self.x0 + i * self.step
            self._ask("CopyBlit", dstBufId=DISPLAY, dstX=x, dstY=self.y0, srcBufId=self.tile_id, srcX=0, srcY=0,
                      width=self.tw, height=self.th)
            fill(x, self.y0, self.tw, self.th, TILE)
            fill(x, self.y0, self.tw // 4, self.th // 4, MARK)
        path = "%s-%d.png" % (self.prefix, self.frame)
        write_png(path, self.width, rows)
        self.server.log.write("drawn", frame=self.frame, selected=self.selected, png=path)
        self.frame += 1
