"""Finding and loading liborq.so.

The library is looked for, in this order: the path in the environment
variable ``ORQ_LIBRARY``; the library installed next to this package (a
package that CMake installed or assembled in its build tree knows where its
library lies; one that pip installed does not); the system's loader
(``liborq.so.1`` in the loader's path: ldconfig's cache, ``LD_LIBRARY_PATH``).
When none of them loads, ``LibraryNotFound`` says what was tried and what to do.
It is loaded once per process; every ``orq.Link`` is a link of its own in it.
"""
import ctypes
import os

try:
    from . import _location  # written by CMake only
except ImportError:
    _location = None

LIBRARY_FILE = "liborq.so.1"

_INT_P = ctypes.POINTER(ctypes.c_int)
_LINK = ctypes.c_int32  # orq_link


class OrqStats(ctypes.Structure):
    """``orq_stats``: a link's statistics at one instant, as ``orq_link_stats`` fills them."""

    _fields_ = [(name, ctypes.c_uint32) for name in (
        "bytesSent", "bytesReceived", "framesSent", "framesReceived", "sendErrors", "receiveErrors",
        "staleDropped", "queueRefused", "queued")] + [("up", ctypes.c_int32), ("ended", ctypes.c_int32)]


class OrqEvent(ctypes.Structure):
    """``orq_event``: one event of a link, as ``orq_next_event`` fills it."""

    _fields_ = [(name, ctypes.c_int32) for name in ("type", "node", "dataId", "index", "value")] + \
        [("timeMs", ctypes.c_uint32)]


# Argument types of every exported call used here; each returns int. Arrays go as addresses: the package
# hands over those of array.array buffers.
_PROTOTYPES = {
    # The default link's capture (the module-level capture functions).
    "startCapture": (ctypes.c_char_p,),
    "stopCapture": (),
    # The links of orq.Link, each by its handle.
    "orq_open": (ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_LINK)),
    "orq_close": (_LINK,),
    "orq_get": (_LINK, ctypes.c_int, ctypes.c_int, ctypes.c_int, _INT_P),
    "orq_set": (_LINK, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int),
    "orq_get_many": (_LINK, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, _INT_P),
    "orq_nodes": (_LINK, _INT_P, _INT_P, _INT_P),
    "orq_wait_node": (_LINK, ctypes.c_int, ctypes.c_int),
    "orq_capture_start": (_LINK, ctypes.c_char_p),
    "orq_capture_stop": (_LINK,),
    "orq_link_stats": (_LINK, ctypes.POINTER(OrqStats)),
    "orq_next_event": (_LINK, ctypes.POINTER(OrqEvent), ctypes.c_int),
    "orq_watch": (_LINK, ctypes.c_int, ctypes.c_int, ctypes.c_int),
    "orq_unwatch": (_LINK, ctypes.c_int, ctypes.c_int, ctypes.c_int),
}

_loaded = None


class LibraryNotFound(OSError):
    """liborq.so.1 could not be loaded; the message names every place tried and what to do."""


def library_path():
    """The path (or, for the system's loader, the bare file name) the library is loaded from."""
    explicit = os.environ.get("ORQ_LIBRARY")
    if explicit:
        # Named explicitly: used as it is, so a wrong path fails instead of
        # quietly loading another library.
        return explicit
    if _location is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        beside = os.path.normpath(os.path.join(here, _location.LIBRARY_DIR, LIBRARY_FILE))
        if os.path.exists(beside):
            return beside
    return LIBRARY_FILE


def _advice(path, reason):
    """The message of a library that did not load from ``path``."""
    if os.environ.get("ORQ_LIBRARY"):
        tried = f"the path in ORQ_LIBRARY, {path}"
        todo = "set ORQ_LIBRARY to the path of an existing liborq.so.1, or unset it to use the system's loader"
    else:
        tried = f"{LIBRARY_FILE} through the system's loader (ORQ_LIBRARY is not set"
        tried += ", and no library lies beside this package)" if _location is not None else ")"
        todo = ("install liborq (make install, then ldconfig for its library directory), "
                "or set ORQ_LIBRARY to the path of liborq.so.1 (for a build tree: build/liborq.so.1)")
    return f"cannot load liborq: tried {tried}: {reason}. To fix: {todo}"


def load_library():
    """The loaded library (a ``ctypes.CDLL`` with prototypes set); loads it on the first call.

    Raises ``LibraryNotFound`` when it cannot be loaded."""
    global _loaded
    if _loaded is None:
        path = library_path()
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFound(_advice(path, error)) from None
        for name, argtypes in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.argtypes = argtypes
            function.restype = ctypes.c_int
        _loaded = lib
    return _loaded
