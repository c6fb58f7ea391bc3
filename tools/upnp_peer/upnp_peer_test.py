#!/usr/bin/python3
"""The test peers' GUPnP context beside a port that another program holds:
a context for any port whose first port is held is made on another one, and
so is the test RVU server's, which then serves its description there; a
context asked for a given port that is held still fails, since its caller
wants that port and no other.

usage: upnp_peer_test.py    (exit status 0 when every case holds)

It runs in a network namespace of its own, so that the server's SSDP meets
no other test on this machine.
"""
import contextlib
import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
import upnp_peer  # noqa: E402

SERVER = os.path.join(os.path.dirname(HERE), "rvu_test_server", "rvu_test_server.py")
WAIT = 30.0   # seconds; bounds a failure only, generously on a loaded machine
SKIP = 77


def missing(why):
    """A missing prerequisite fails the run unless PAVO_ALLOW_SKIP is set."""
    if os.environ.get("PAVO_ALLOW_SKIP", "0") not in ("", "0"):
        print("SKIP: " + why)
        return SKIP
    print("FAIL: missing prerequisite: %s (PAVO_ALLOW_SKIP=1 skips instead)" % why)
    return 1


@contextlib.contextmanager
def held_port():
    """A TCP port that this process listens on, as another program would."""
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    try:
        yield held.getsockname()[1]
    finally:
        held.close()


def a_context_for_any_port_moves_off_its_held_first_port():
    with held_port() as port:
        os.environ[upnp_peer.FIRST_PORT] = str(port)
        try:
            got = upnp_peer.context("lo").get_port()
        except Exception as error:   # the context's own failure is the case's
            got = error
        finally:
            del os.environ[upnp_peer.FIRST_PORT]
    if not isinstance(got, int) or got in (0, port):
        return "a context for any port, its first port %d held: %s" % (port, got)
    return None


def a_context_for_a_given_port_stays_on_it():
    from gi.repository import GLib
    with held_port() as port:
        try:
            got = upnp_peer.context("lo", port=port).get_port()
        except GLib.Error as error:
            got = error.domain
    if got != "gupnp-server-error":
        return "a context for the held port %d: %s" % (port, got)
    return None


def the_test_server_moves_off_its_held_first_port():
    """The server most tests run, for any port (its -p 0), comes up on
    another port and serves its description there."""
    with held_port() as port:
        server = subprocess.Popen([sys.executable, SERVER, "-i", "lo", "-a", "127.0.0.1", "-p", "0"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=dict(os.environ, **{upnp_peer.FIRST_PORT: str(port)}))
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in server.stdout] + [lines.put(None)],
                         daemon=True).start()
        try:
            ready = None
            deadline = time.monotonic() + WAIT
            while ready is None:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
                if line is None:
                    break
                entry = json.loads(line)
                if entry["event"] == "ready":
                    ready = entry
            if ready is None:
                return "the server, its first port %d held, ended with %s" % (port, server.wait(WAIT))
            if ready["port"] in (0, port):
                return "the server, its first port %d held, is ready on %s" % (port, ready["port"])
            with urllib.request.urlopen(ready["location"], timeout=WAIT) as answer:
                description = answer.read().decode()
            if "urn:rvualliance-org:device:RVUServer:1" not in description:
                return "the server's description at %s: %s" % (ready["location"], description)
        except queue.Empty:
            return "the server, its first port %d held, was not ready within %d s" % (port, WAIT)
        finally:
            if server.poll() is None:
                server.stdin.write("quit\n")
                server.stdin.flush()
                try:
                    server.wait(WAIT)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
    return None


def in_namespace():
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
        subprocess.run(command, check=True)
    failed = 0
    for case in (a_context_for_any_port_moves_off_its_held_first_port, a_context_for_a_given_port_stays_on_it,
                 the_test_server_moves_off_its_held_first_port):
        failure = case()
        if failure:
            print("%s: %s" % (case.__name__, failure), file=sys.stderr)
            failed += 1
    print("%d passed, %d failed" % (3 - failed, failed))
    return 1 if failed else 0


def main():
    try:
        import gi
        gi.require_version("GSSDP", "1.6")
        gi.require_version("GUPnP", "1.6")
        from gi.repository import GUPnP  # noqa: F401
    except (ImportError, ValueError) as error:
        return missing("GUPnP 1.6 bindings for Python are missing (%s)" % error)
    if os.environ.get("UPNP_PEER_NETNS") == "1":
        return in_namespace()
    return upnp_peer.rerun_in_network_namespace("UPNP_PEER_NETNS", missing)


if __name__ == "__main__":
    sys.exit(main())
