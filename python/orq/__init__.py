"""orq: the liborq link library from Python (ctypes, no compiled part).

Each ``orq.Link`` is a link of its own, so one process can fly on several:

    import orq
    FB = orq.FlightBoard
    with orq.Link("/dev/ttyUSB0", name="north") as north, orq.Link("tcp://127.0.0.1:5760", name="south") as south:
        north.wait_node(5)
        print(north.components())
        print(FB.LATITUDE.format(north.get(5, FB.LATITUDE)))
        north.set(5, FB.GPS_MODE, 2)       # reaches north's devices only
        north.capture_start("north.orqcap")
        south.watch(5, FB.GPS_MODE)
        for event in south.events(timeout=10):   # until 10 s pass without one, or south closes
            if event.type == orq.EventType.NODE_DISCOVERED:
                print("node", event.node, "type", event.value)
            elif event.type == orq.EventType.VALUE_CHANGED:
                print(event.data_id.name, "of", event.node, "is now", event.value)

    for record in orq.capture.read("north.orqcap"):
        print(record.time, record.name, record.in_units())

Failures of the library's calls raise ``orq.Error`` subclasses named after
the library's codes (``orq.LinkClosed`` for a Link that is not open); a
library that cannot be loaded raises ``orq.LibraryNotFound``, saying what was
tried.
"""
from . import capture
from ._version import VERSION as __version__
from .capture import start_capture, stop_capture
from .data_ids import DataId, FlightBoard, GroundStation, LinkStatistic
from .errors import (BufferTooSmal, ComponentNotSupported, ComponenttypeNotSupported, DatatypeNotSupported, Error,
                     IndexNotSupported, InvalidValue, LinkClosed, StartDll, UnexpectedException)
from .events import Event, EventType
from .library import LibraryNotFound, library_path, load_library
from .link import Component, Link, LinkStats
from .units import Unit

__all__ = [
    "Link", "Component", "LinkStats", "Event", "EventType",
    "DataId", "FlightBoard", "GroundStation", "LinkStatistic", "Unit",
    "Error", "UnexpectedException", "ComponentNotSupported", "DatatypeNotSupported", "ComponenttypeNotSupported",
    "IndexNotSupported", "BufferTooSmal", "InvalidValue", "StartDll", "LinkClosed",
    "LibraryNotFound",
    "library_path", "load_library", "capture", "start_capture", "stop_capture", "__version__",
]
