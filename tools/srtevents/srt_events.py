#!/usr/bin/env python3
"""FFmpeg's SRT of closed captions as ccplay's --events lines.

    ffmpeg -loglevel error -i F.scc -f srt - | srt_events.py

Each subtitle becomes a line of its start time ("HH:MM:SS.mmm") and a tab
before each of its rows, top to bottom; its end becomes a line of the time
alone, unless the next subtitle starts right then. Rows are read as
ccplay reads the screen: font tags, ASS overrides ({\\...}) and hard spaces
(\\h, the indentation) go, blanks at either end of a row go, rows without
text go, and italics are marked again in one way: <i> and </i> around each
run of italic characters, a blank belonging to a run when the characters
on both sides of it are italic.
"""

import re
import sys

TIME = re.compile(r"^(\d+):(\d\d):(\d\d),(\d\d\d) --> (\d+):(\d\d):(\d\d),(\d\d\d)")
TAG = re.compile(r"<(/?)([a-zA-Z]+)[^>]*>|\{\\[^}]*\}|\\h")


def milliseconds(h, m, s, ms):
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def time_text(ms):
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def rows_of(lines):
    """The subtitle's lines as rows of (character, italic)."""
    rows, italic = [], False
    for line in lines:
        row, at = [], 0
        for match in TAG.finditer(line):
            row.extend((c, italic) for c in line[at:match.start()])
            at = match.end()
            if match.group(2) and match.group(2).lower() == "i":
                italic = not match.group(1)
        row.extend((c, italic) for c in line[at:])
        rows.append(row)
    return rows


def canonical(row):
    chars = [c for c, _ in row]
    slant = [i and c != " " for c, i in row]
    while chars and chars[0] == " ":
        chars.pop(0)
        slant.pop(0)
    while chars and chars[-1] == " ":
        chars.pop()
        slant.pop()
    for n, c in enumerate(chars):
        if c == " ":
            left = next(slant[k] for k in range(n, -1, -1) if chars[k] != " ")
            right = next(slant[k] for k in range(n, len(chars)) if chars[k] != " ")
            slant[n] = left and right
    text, inside = "", False
    for c, s in zip(chars, slant):
        if s != inside:
            text += "<i>" if s else "</i>"
            inside = s
        text += c
    return text + ("</i>" if inside else "")


def subtitles(text):
    blocks = re.split(r"\n[ \t]*\n", text.replace("\r\n", "\n").replace("\r", "\n").strip("\n"))
    for block in blocks:
        lines = block.split("\n")
        for n, line in enumerate(lines):
            match = TIME.match(line)
            if match:
                g = match.groups()
                rows = [canonical(r) for r in rows_of(lines[n + 1:])]
                yield milliseconds(*g[:4]), milliseconds(*g[4:]), [r for r in rows if r]
                break


def main():
    data = open(sys.argv[1], encoding="utf-8").read() if len(sys.argv) > 1 else sys.stdin.read()
    events = list(subtitles(data))
    for n, (start, end, rows) in enumerate(events):
        print("\t".join([time_text(start)] + rows))
        if n + 1 == len(events) or events[n + 1][0] != end:
            print(time_text(end))


if __name__ == "__main__":
    main()
