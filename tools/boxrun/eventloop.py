"""The supervisor's one event loop: readiness of its descriptors (process
handles, the log notifications, pipes), timers on the monotonic clock, and
the signals it takes, which are read here and nowhere else.

Signals are caught by a handler that does nothing but let Python write the
signal's number to a pipe the loop reads (its wakeup descriptor): whatever
the supervisor is doing when one comes, starting a process included, the
signal is acted on by the loop, after the step under way, never inside it.
"""
import errno
import heapq
import itertools
import os
import selectors
import signal
import time

# The signals the loop takes: the stops, and SIGCHLD for processes that
# come to the supervisor as their subreaper.
TAKEN = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGCHLD)


def _ignore(_number, _frame):
    pass


class Loop:
    def __init__(self, on_signal):
        """on_signal(number) is called from the loop for each signal taken."""
        self._selector = selectors.EpollSelector()
        self._timers = []   # (when, sequence, callback), callback None once cancelled
        self._sequence = itertools.count()
        self._cancelled = {}
        self._on_signal = on_signal
        self._wake_read, wake_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        self._wake_write = wake_write
        signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
        for number in TAKEN:
            # A run started in the background by a script has SIGINT ignored,
            # as every such job has, so that a Ctrl-C meant for the
            # foreground does not reach it: that stays so.
            if number == signal.SIGINT and signal.getsignal(number) == signal.SIG_IGN:
                continue
            signal.signal(number, _ignore)
        # A write to a terminal that has gone must fail, not end us.
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        self._selector.register(self._wake_read, selectors.EVENT_READ, self._signals)

    def add_reader(self, fd, callback):
        """callback() whenever fd is readable, until remove_reader(fd)."""
        self._selector.register(fd, selectors.EVENT_READ, callback)

    def remove_reader(self, fd):
        try:
            self._selector.unregister(fd)
        except (KeyError, ValueError):
            pass

    def call_at(self, when, callback):
        """callback() once the monotonic clock reaches when; a handle for cancel()."""
        handle = next(self._sequence)
        heapq.heappush(self._timers, (when, handle, callback))
        return handle

    def call_later(self, seconds, callback):
        return self.call_at(time.monotonic() + seconds, callback)

    def cancel(self, handle):
        if handle is not None:
            self._cancelled[handle] = True

    def run_once(self, timeout=None):
        """Waits for the first of: a descriptor ready, a timer due, a signal,
        or `timeout` seconds (None: no limit; 0: only what is ready now), and
        handles what is ready."""
        now = time.monotonic()
        wait = timeout
        while self._timers and self._timers[0][1] in self._cancelled:
            self._cancelled.pop(heapq.heappop(self._timers)[1])
        if self._timers:
            due = max(0.0, self._timers[0][0] - now)
            wait = due if wait is None else min(wait, due)
        for key, _mask in self._selector.select(wait):
            key.data()
        now = time.monotonic()
        while self._timers and self._timers[0][0] <= now:
            _when, handle, callback = heapq.heappop(self._timers)
            if self._cancelled.pop(handle, False):
                continue
            callback()

    def _signals(self):
        while True:
            try:
                numbers = os.read(self._wake_read, 256)
            except OSError as error:
                if error.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    return
                raise
            if not numbers:
                return
            for number in numbers:
                self._on_signal(number)
