"""The GUPnP context of a test peer (the test servers, the control points
of the tests, the play tool), made again on another port when its HTTP port
is taken.

GUPnP's HTTP server, which serves the descriptions and takes the events,
listens on the TCP port of the same number as the context's M-SEARCH socket,
a UDP port. A context for any port gets a UDP port that is free, but now and
then the TCP port of that number is held by another program (a box keeps
many connections open on lo): the context then cannot be made, and the next
one draws another port. A context asked for a given port fails as before:
its caller wants that port and no other.

PAVO_PEER_FIRST_PORT, when set, is the port that a context for any port
tries first, in place of the one the system would give it: a test holds
that port to meet a taken port for certain.
"""
import ctypes
import os
import subprocess
import sys

FIRST_PORT = "PAVO_PEER_FIRST_PORT"
ATTEMPTS = 10


def context(interface, address=None, port=0):
    """A GUPnP context (UDA 1.0) on the interface, at the address (a
    Gio.InetAddress; None for the interface's own) and the port (0: any)."""
    import gi
    gi.require_version("GSSDP", "1.6")
    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GSSDP, GUPnP
    first = port or int(os.environ.get(FIRST_PORT) or 0)
    for attempt in range(ATTEMPTS):
        try:
            return GUPnP.Context.new_full(interface, address, first if attempt == 0 else 0,
                                          GSSDP.UDAVersion.VERSION_1_0)
        except GLib.Error as error:
            if port or error.domain != "gupnp-server-error" or attempt == ATTEMPTS - 1:
                raise
            print("upnp_peer: %s; making the context again on another port" % error.message,
                  file=sys.stderr, flush=True)


def rerun_in_network_namespace(flag, missing, extra_env=None):
    """Runs the calling script again, with its arguments, in a network
    namespace of its own, where the environment has `flag` set to "1" and no
    proxy (urllib and GIO would send the local requests to one); its exit
    status, or missing(why) when no namespace can be made here."""
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    try:
        probe = subprocess.run(unshare + ["true"], capture_output=True)
    except OSError:
        probe = None
    if probe is None or probe.returncode != 0:
        return missing("cannot make a network namespace here (%s)"
                       % (probe.stderr.decode().strip() if probe else "no unshare"))
    env = dict(os.environ, **(extra_env or {}))
    env[flag] = "1"
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        env.pop(name, None)
        env.pop(name.upper(), None)
    return subprocess.run(unshare + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
                          env=env).returncode


class InitialEventValues:
    """Answers GUPnP's query-variable signal, which fills the first event a new
    subscriber gets, from `values` (variable name to text) as they are then.
    PyGObject cannot hand the signal's still-unset GValue to Python
    ("unknown type (null)"), so the handler is connected through libgobject
    directly and sets the value there."""

    _lib = None

    def __init__(self, service, values):
        lib = InitialEventValues._load()
        self.values = values
        self._string_type = lib.g_type_from_name(b"gchararray")
        self._handler = self._Handler(self._fill)  # must outlive the connection
        lib.g_signal_connect_data(self._capsule_pointer(service.__gpointer__, None), b"query-variable",
                                  ctypes.cast(self._handler, ctypes.c_void_p), None, None, 0)

    @classmethod
    def _load(cls):
        """libgobject, loaded once the first handler is made."""
        if cls._lib is None:
            lib = ctypes.CDLL("libgobject-2.0.so.0")
            lib.g_type_from_name.argtypes = [ctypes.c_char_p]
            lib.g_type_from_name.restype = ctypes.c_size_t
            lib.g_value_init.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
            lib.g_value_init.restype = ctypes.c_void_p
            lib.g_value_set_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
            lib.g_signal_connect_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                                  ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
            lib.g_signal_connect_data.restype = ctypes.c_ulong
            pointer = ctypes.pythonapi.PyCapsule_GetPointer
            pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
            pointer.restype = ctypes.c_void_p
            cls._capsule_pointer = staticmethod(pointer)
            cls._Handler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                            ctypes.c_void_p)
            cls._lib = lib
        return cls._lib

    def _fill(self, _service, variable, gvalue, _data):
        value = self.values.get(variable.decode(), "")
        self._lib.g_value_init(gvalue, self._string_type)
        self._lib.g_value_set_string(gvalue, value.encode())
