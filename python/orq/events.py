"""What a link tells of itself as it happens, without polling: ``Event``, taken from ``Link.events`` or
``Link.next_event``, with its ``EventType``."""
import enum
from typing import NamedTuple, Union

from .data_ids import DataId


class EventType(enum.IntEnum):
    """What an ``Event`` says happened (the library's event type codes)."""

    #: A node is known with its type; ``value`` is its type code (1 flight board, 0 ground station).
    NODE_DISCOVERED = 1
    #: A typed node aged out (no message from it for 300 s); ``value`` is its type code.
    NODE_LOST = 2
    #: The link can send (device open, connected, UDP peer known).
    LINK_UP = 3
    #: The link cannot send (device gone, connection closed).
    LINK_DOWN = 4
    #: A set on the link was refused: ``node``, ``data_id`` and ``index`` of its first item, ``value`` the code.
    SET_REFUSED = 5
    #: ``value`` queued messages were dropped by the hold since the last such event.
    HOLD_DROPPED = 6
    #: A watched item (``Link.watch``) has a new value: ``node``, ``data_id``, ``index``, ``value``.
    VALUE_CHANGED = 7
    #: The link's queue was full: ``value`` events were dropped (the oldest value changes first).
    EVENTS_LOST = 8


class Event(NamedTuple):
    """One event of a link. Fields an event type does not use are 0."""

    #: What happened (the plain integer for a type this package does not know).
    type: Union[EventType, int]
    #: The node it concerns (0 for none).
    node: int
    #: The data ID: a ``DataId`` member (``FlightBoard``, ``GroundStation``, ``LinkStatistic``) when the
    #: node's kind names it, else the plain integer.
    data_id: Union[DataId, int]
    index: int
    value: int
    #: When it happened, in milliseconds since the link opened.
    time_ms: int
