"""The connection to the devices: each ``Link`` is a link of its own to the nodes one connection reaches,
opened beside any others in the same process. It reads and sets the values it mirrors from the nodes it
hears, records its traffic, and tells what happens on it as ``Event``s."""
import array
import ctypes
import math
import threading
import time
import weakref
from typing import NamedTuple

from . import errors
from ._arguments import INT_MAX as _INT_MAX, INT_MIN as _INT_MIN, c_int, c_string
from .data_ids import FlightBoard, GroundStation, LinkStatistic
from .events import Event, EventType
from .library import OrqEvent, OrqStats, load_library

# Node IDs are 1..255 and the library lists each once.
_MAX_COMPONENTS = 255
# How long a set the send queue refuses is tried again before it fails.
_SET_RETRY_SECONDS = 1.0
_SET_RETRY_PAUSE = 0.01
# The longest a wait stays inside the library: between two slices Python handles signals (Ctrl-C).
_SLICE_MS = 200
# The data-ID enum of each node type code.
_KINDS = {1: FlightBoard, 0: GroundStation}
# The event types whose data ID names an item of their node.
_ITEM_EVENTS = (EventType.SET_REFUSED, EventType.VALUE_CHANGED)


def _address(ints):
    """Where an ``array.array`` of C ints keeps its items, as the library's array arguments take it
    (an empty array has none: no item of it is read)."""
    return ints.buffer_info()[0] if ints else None


def _in_slices(call, timeout):
    """The code of ``call(milliseconds)``, a library wait that gives ``ComponentNotSupported`` when its
    time runs out, made in slices of at most _SLICE_MS until it gives anything else or ``timeout``
    seconds have passed (None: no end). 0 looks once; a negative timeout goes to the library as it is,
    which refuses it."""
    deadline = None
    if timeout is not None:
        total = c_int(math.ceil(timeout * 1000), "timeout in milliseconds")
        if total <= 0:
            return call(total)
        deadline = time.monotonic() + total / 1000
    while True:
        left = _SLICE_MS if deadline is None else math.ceil((deadline - time.monotonic()) * 1000)
        code = call(max(0, min(_SLICE_MS, left)))
        if code != errors.ComponentNotSupported.CODE or (deadline is not None and time.monotonic() >= deadline):
            return code


class _Request:
    """The items of a get_many as the library takes them: checked, as C int arrays (by address; the arrays
    live as long as the request). Never changed once made."""

    __slots__ = ("items", "n", "ids", "indexes", "arrays", "zeros")

    def __init__(self, items):
        """Checks every item (raises as the Link's class says) and builds the arrays."""
        self.items = [tuple(item) for item in items]
        checked = [(c_int(data_id, "data ID"), c_int(index, "index")) for data_id, index in self.items]
        ids = array.array("i", [data_id for data_id, _ in checked])
        indexes = array.array("i", [index for _, index in checked])
        self.n = len(checked)
        self.ids, self.indexes, self.arrays = _address(ids), _address(indexes), (ids, indexes)
        self.zeros = array.array("i", bytes(4 * self.n))


class Component(NamedTuple):
    """A node the library knows: its ID and type code (1 flight board, 0 ground station, -1 not yet known)."""

    id: int
    type: int


class LinkStats(NamedTuple):
    """A link's statistics at one instant (``Link.stats``). The counters start at 0 when the link opens
    and wrap at 2**32."""

    bytes_sent: int
    bytes_received: int
    frames_sent: int
    frames_received: int
    send_errors: int
    receive_errors: int
    #: Queued messages the hold dropped.
    stale_dropped: int
    #: Messages the full send queue refused.
    queue_refused: int
    #: Messages waiting in the send queue now.
    queued: int
    #: Whether the link can send now.
    up: bool
    #: Whether a replay has passed its end.
    ended: bool


class Link:
    """One link of the library on one connection, as a context manager.

    ``connection`` is handed to the library unchanged (a serial device path,
    ``tcp://HOST:PORT``, a capture to replay: the connection strings of the
    README's Links); ``own_id`` is the library's own ID on the link (1 to 255);
    ``name``, when given (1 to 31 of A-Z a-z 0-9 . _ -, unique among the open
    links), begins every log line of the link. Nothing starts before ``open``
    (or ``with``). Several Links may be open at once, on different
    connections: each has its own nodes, values, send queue, capture,
    statistics and events, and a set on one reaches only its own devices.
    Every call may be made from any thread, ``close`` included: a call that
    a ``close`` overtakes ends with ``LinkClosed``.

    Until ``open`` and from ``close`` on, every call of the Link's data
    raises ``LinkClosed`` (the values are gone with the link); a Link closed
    may be opened again, as a new link. A Link dropped while open is closed
    when it is collected, or when the interpreter exits.

    Every ID, index and value is a C ``int``: an integer outside
    -2**31 .. 2**31-1 raises ``ValueError`` and anything that is not an
    integer (a float, even 2.0) raises ``TypeError``, before the library is
    called; a ``bool`` counts as 0 or 1. A connection string or name with a
    NUL character raises ``ValueError``.
    """

    def __init__(self, connection, own_id=1, name=None):
        """Keeps the connection, own ID and name; nothing starts before ``open`` (or ``with``)."""
        self.connection = connection
        self.own_id = own_id
        self.name = name
        self._lib = load_library()
        self._opening = threading.Lock()  # one open or close at a time; no data call takes it
        self._handle = 0  # the library's handle while open; 0 names no link
        self._closer = None  # closes the open link once: at close, collection or exit
        self._request = None  # the last items of get_many, checked
        self._kinds = {}  # node -> its data-ID enum, as far as known

    @property
    def handle(self):
        """The library's handle of this link while it is open (for ``orq_*`` calls of its own), else 0."""
        return self._handle

    def open(self):
        """Opens the link; an open Link stays as it is. Raises ``StartDll`` when it cannot start (a bad
        connection string, a device that cannot be opened) and ``InvalidValue`` for an own ID outside
        1 to 255 or a name not as the class says or already taken."""
        own_id = c_int(self.own_id, "own ID")
        device = c_string(self.connection, "connection")
        name = None if self.name is None else c_string(self.name, "name")
        with self._opening:
            if self._handle:
                return self
            handle = ctypes.c_int32()
            errors.check(self._lib.orq_open(device, own_id, name, ctypes.byref(handle)), "orq_open")
            self._kinds = {}
            self._closer = weakref.finalize(self, self._lib.orq_close, handle.value)
            self._handle = handle.value
        return self

    def close(self):
        """Closes the link: what was queued reaches the device (or is counted as dropped), its capture
        ends, and every wait on it ends. Closing a Link that is not open does nothing."""
        with self._opening:
            self._handle = 0
            if self._closer is not None:
                self._closer()  # once: a dead finalizer does nothing

    def __enter__(self):
        """Opens the link."""
        return self.open()

    def __exit__(self, *exc):
        """Closes the link."""
        self.close()
        return False

    def wait_node(self, comp, timeout=5):
        """Waits until node ``comp`` (1 to 255) is known with its type, for at most ``timeout`` seconds
        (0: only looks); returns at once when it already is. Sets and reads of a node the library has just
        heard of succeed after this.

        Raises ``ComponentNotSupported`` when the time runs out first, ``LinkClosed`` when the Link is
        not open (or a ``close`` on another thread ends the wait), and ``InvalidValue`` for an ID outside
        1 to 255 or a negative timeout."""
        comp = c_int(comp, "component")
        code = _in_slices(lambda milliseconds: self._lib.orq_wait_node(self._handle, comp, milliseconds), timeout)
        errors.check(code, "orq_wait_node")

    def get(self, comp, data_id, index=0):
        """The value of ``data_id`` at ``index`` of node ``comp``."""
        # The common case costs only comparisons: any argument the library cannot take unchanged is either
        # outside the range (or not comparable: TypeError) or refused by ctypes before the call
        # (ArgumentError); both take the checked way, which raises the error the class documents.
        value = ctypes.c_int()
        try:
            if not (_INT_MIN <= comp <= _INT_MAX and _INT_MIN <= data_id <= _INT_MAX and _INT_MIN <= index <= _INT_MAX):
                raise ValueError
            code = self._lib.orq_get(self._handle, comp, data_id, index, value)
        except (TypeError, ValueError, ctypes.ArgumentError):
            comp, data_id, index = c_int(comp, "component"), c_int(data_id, "data ID"), c_int(index, "index")
            code = self._lib.orq_get(self._handle, comp, data_id, index, value)
        if code:
            raise errors.error_for(code, "orq_get")
        return value.value

    def get_many(self, comp, items):
        """The values of ``items`` (pairs of data ID and index) of node ``comp``, read in one
        consistent batch, as a list in the order of ``items``."""
        # A host reads the same items over and over: the checked C arrays of the last items asked for are
        # kept (one object, replaced whole, so threads never see half of one) and reused while the items
        # compare equal, which costs far less than checking and converting them again.
        request = self._request
        if request is None or request.items != items:
            request = self._request = _Request(items)
        if not _INT_MIN <= comp <= _INT_MAX:
            comp = c_int(comp, "component")
        values = request.zeros.__copy__()
        size = ctypes.c_int(request.n)
        # An empty array's address is never read: the library reads no slot of a batch without items.
        code = self._lib.orq_get_many(self._handle, comp, request.ids, request.indexes, request.n,
                                      values.buffer_info()[0], size)
        if code:
            raise errors.error_for(code, "orq_get_many")
        return values.tolist()

    def set(self, comp, data_id, value, index=0):
        """Sets ``data_id`` at ``index`` of node ``comp`` to ``value`` and sends it.

        A set the send queue refuses (``BufferTooSmal``) is tried again for up
        to one second before that error is raised; any other code but 0 raises
        its error at once (``LinkClosed`` when the Link is not open: a closed
        link's handle never names a later link, so no set of it leaves
        through another)."""
        self._send(*self._checked_set(comp, data_id, value, index))

    @staticmethod
    def _checked_set(comp, data_id, value, index):
        """The arguments of one set, checked."""
        return c_int(comp, "component"), c_int(data_id, "data ID"), c_int(value, "value"), c_int(index, "index")

    def _send(self, comp, data_id, value, index):
        """One checked set, retried while the send queue refuses it."""
        deadline = time.monotonic() + _SET_RETRY_SECONDS
        while True:
            code = self._lib.orq_set(self._handle, comp, data_id, index, value)
            if code != errors.BufferTooSmal.CODE or time.monotonic() >= deadline:
                errors.check(code, "orq_set")
                return
            time.sleep(_SET_RETRY_PAUSE)

    def set_many(self, comp, items):
        """Sets ``items`` (triples of data ID, index and value) of node ``comp``, in order.

        Each item is a ``set`` of its own, retried like one, so that a refused
        item is never sent twice; the first failure stops the rest, the items
        before it are done. Every item is checked before the first is sent."""
        # Not one orq_set_many: a batch that fails does not say which of its items were sent, so a refused
        # batch could not be tried again without sending some twice.
        for checked in [self._checked_set(comp, data_id, value, index) for data_id, index, value in items]:
            self._send(*checked)

    def components(self):
        """The nodes the library knows now, as a list of ``Component``."""
        ids = (ctypes.c_int * _MAX_COMPONENTS)()
        types = (ctypes.c_int * _MAX_COMPONENTS)()
        size = ctypes.c_int(_MAX_COMPONENTS)
        errors.check(self._lib.orq_nodes(self._handle, ids, types, ctypes.byref(size)), "orq_nodes")
        return [Component(ids[i], types[i]) for i in range(size.value)]

    def statistics(self):
        """The link statistics: a dict from every ``LinkStatistic`` to its value, or to
        ``None`` for a statistic this library does not have."""
        result = {}
        for statistic in LinkStatistic:
            try:
                result[statistic] = self.get(self.own_id, statistic)
            except errors.DatatypeNotSupported:
                result[statistic] = None
        return result

    def stats(self):
        """The link's statistics at this instant, as a ``LinkStats``."""
        raw = OrqStats()
        errors.check(self._lib.orq_link_stats(self._handle, ctypes.byref(raw)), "orq_link_stats")
        return LinkStats(raw.bytesSent, raw.bytesReceived, raw.framesSent, raw.framesReceived, raw.sendErrors,
                         raw.receiveErrors, raw.staleDropped, raw.queueRefused, raw.queued, bool(raw.up),
                         bool(raw.ended))

    def capture_start(self, path):
        """Records this link's traffic, from now on, into the capture file at ``path`` (docs/capture.md;
        read it back with ``orq.capture.read``); a second call switches to the new file, ``close`` ends
        it. Raises ``StartDll`` when the file cannot be created (or is being replayed or recorded by a
        link of the process), ``ValueError`` for a path with a NUL character."""
        errors.check(self._lib.orq_capture_start(self._handle, c_string(path, "capture path")), "orq_capture_start")

    def capture_stop(self):
        """Ends this link's capture, if one is running; the file stays readable up to its last record."""
        errors.check(self._lib.orq_capture_stop(self._handle), "orq_capture_stop")

    def watch(self, comp, data_id, index=0):
        """Asks for ``VALUE_CHANGED`` events of ``data_id`` at ``index`` of node ``comp``: one with the
        first value read from now on, then one each time it changes. Watching a watched item again
        changes nothing. Raises ``InvalidValue`` for a node outside 1 to 255 or a negative data ID or
        index, ``BufferTooSmal`` when 1024 items are watched already."""
        code = self._lib.orq_watch(self._handle, c_int(comp, "component"), c_int(data_id, "data ID"),
                                   c_int(index, "index"))
        errors.check(code, "orq_watch")

    def unwatch(self, comp, data_id, index=0):
        """Stops the events of that item; raises ``InvalidValue`` when it was not watched."""
        code = self._lib.orq_unwatch(self._handle, c_int(comp, "component"), c_int(data_id, "data ID"),
                                     c_int(index, "index"))
        errors.check(code, "orq_unwatch")

    def next_event(self, timeout=0):
        """The link's oldest event as an ``Event``, waiting up to ``timeout`` seconds for one (0: only
        looks; None: no end), or None when none came in time. Each event goes to one taker only. The first
        events of a link say whether it is up. Raises ``LinkClosed`` when the Link is not open or is closed
        meanwhile, ``InvalidValue`` for a negative timeout."""
        raw = OrqEvent()
        code = _in_slices(lambda milliseconds: self._lib.orq_next_event(self._handle, ctypes.byref(raw), milliseconds),
                          timeout)
        if code == errors.ComponentNotSupported.CODE:
            return None
        errors.check(code, "orq_next_event")
        return self._event(raw)

    def events(self, timeout=None):
        """The link's events as they come, as an iterator of ``Event``. It ends when ``timeout`` seconds
        pass without an event (None: it waits as long as the link is open) and when the Link is closed,
        by this thread or another (at once: a wait on a closing link ends). A Link that is not open gives
        none."""
        while True:
            try:
                event = self.next_event(timeout)
            except errors.LinkClosed:
                return
            if event is None:
                return
            yield event

    def _event(self, raw):
        """The ``Event`` of what orq_next_event gave, its data ID named after the node's kind."""
        kind = EventType(raw.type) if raw.type in EventType._value2member_map_ else raw.type
        if kind in (EventType.NODE_DISCOVERED, EventType.NODE_LOST):
            self._kinds.pop(raw.node, None)
        data_id = raw.dataId
        if kind in _ITEM_EVENTS:
            data_ids = self._data_ids(raw.node)
            if data_ids is not None and data_id in data_ids._value2member_map_:
                data_id = data_ids(data_id)
        return Event(kind, raw.node, data_id, raw.index, raw.value, raw.timeMs)

    def _data_ids(self, comp):
        """The data-ID enum of node ``comp`` (its own ID: the statistics), or None while its type is not
        known."""
        if comp == self.own_id:
            return LinkStatistic
        if comp not in self._kinds:
            try:
                self._kinds.update((c.id, _KINDS[c.type]) for c in self.components() if c.type in _KINDS)
            except errors.LinkClosed:
                return None
        return self._kinds.get(comp)
