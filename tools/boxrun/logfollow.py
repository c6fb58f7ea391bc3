"""The box's logs as they grow, read only when the kernel says a file has
changed (inotify), each from where the last read ended."""
import ctypes
import ctypes.util
import itertools
import os
import struct

IN_MODIFY = 0x00000002
IN_CLOSE_WRITE = 0x00000008
IN_CREATE = 0x00000100
IN_MOVED_TO = 0x00000080
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.inotify_init1.argtypes = [ctypes.c_int]
_libc.inotify_add_watch.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
_EVENT = struct.Struct("iIII")

# A line longer than this is cut: the logs are the box's own, but nothing a
# process writes may make the supervisor hold without bound.
MOST_LINE = 1 << 20


class LogTail:
    """One log file: the complete lines added since the last read."""

    def __init__(self, path):
        self.path = path
        self._offset = 0
        self._rest = b""

    def read(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(self._offset)
                data = log.read()
        except OSError:
            return []
        if not data:
            return []
        self._offset += len(data)
        data = self._rest + data
        lines = data.split(b"\n")
        self._rest = lines.pop()
        if len(self._rest) > MOST_LINE:
            lines.append(self._rest[:MOST_LINE])
            self._rest = b""
        return [line.decode("utf-8", "replace") for line in lines]


class LogFollower:
    """The logs under some folders, each line handed to the handler of its
    file as it comes. fd is for the event loop; on_ready() reads."""

    def __init__(self):
        self.fd = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1: " + os.strerror(ctypes.get_errno()))
        self._folders = {}   # watch descriptor -> folder
        self._tails = {}     # handle -> (path, LogTail, handler)
        self._handles = itertools.count()

    def follow(self, path, handler):
        """handler(line) for each line of path, those already there first;
        a handle for unfollow()."""
        folder = os.path.dirname(path)
        if folder not in self._folders.values():
            os.makedirs(folder, exist_ok=True)
            watch = _libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                            IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)
            if watch < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch %s: %s" % (folder, os.strerror(ctypes.get_errno())))
            self._folders[watch] = folder
        handle = next(self._handles)
        self._tails[handle] = (path, LogTail(path), handler)
        self._read(handle)
        return handle

    def unfollow(self, handle):
        self._tails.pop(handle, None)

    def read(self, path=None):
        """Reads the path's new lines (every followed log's, without one)
        now, whatever the notifications say."""
        for handle, (followed, _tail, _handler) in list(self._tails.items()):
            if path is None or followed == path:
                self._read(handle)

    def _read(self, handle):
        entry = self._tails.get(handle)
        if entry is None:
            return
        _path, tail, handler = entry
        for line in tail.read():
            handler(line)

    def on_ready(self):
        changed = set()
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            if not data:
                break
            at = 0
            while at + _EVENT.size <= len(data):
                watch, _mask, _cookie, length = _EVENT.unpack_from(data, at)
                name = data[at + _EVENT.size:at + _EVENT.size + length].rstrip(b"\0")
                at += _EVENT.size + length
                folder = self._folders.get(watch)
                if folder is not None and name:
                    changed.add(os.path.join(folder, os.fsdecode(name)))
        for path in changed:
            self.read(path)
