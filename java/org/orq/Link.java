package org.orq;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * One link of the library: reads and sets the values it mirrors from the
 * nodes it hears on one connection, and tells what happens on it as
 * {@link Event}s. Open it with {@link #open}, preferably in a
 * try-with-resources block; {@link #close} stops it.
 *
 * <pre>{@code
 * try (Link link = Link.open(1, "/dev/ttyUSB0")) {
 *     link.waitNode(5, Duration.ofSeconds(10));
 *     int fix = link.get(5, DataId.FlightBoard.GPS_STATUS, 0);
 *     link.set(5, DataId.FlightBoard.GPS_MODE, 0, 2);
 *     link.watch(5, DataId.FlightBoard.GPS_MODE, 0);
 *     Event event = link.nextEvent(1000);   // null when none came in time
 * }
 * }</pre>
 *
 * <p>A failed call throws the {@link OrqException} subclass of the code the
 * library returned, never a value that only looks like one. Every call after
 * {@link #close} throws {@link LinkClosedException}, so no set of a closed
 * Link can leave through another.
 *
 * <p>Several links at once: each Link is a link of its own (up to 64 in a
 * process), with its own connection, nodes, values, send queue and events; a
 * set reaches only the connection of the Link it was made on, and a Link that
 * fails or closes leaves the others alone. A connection one link holds (a
 * serial device) cannot be opened by a second. The link of the class
 * {@code Dll} (init/deinit) is none of these: both may run side by side.
 *
 * <p>Events: from its open on, the link keeps up to 1024 events until
 * {@link #nextEvent} takes them; the first say whether it is up. When the
 * queue is full, value changes give way first, and the next event taken is
 * {@link EventType#EVENTS_LOST} with the count.
 *
 * <p>Threads: every method may be called from any thread, also concurrently.
 * A call racing a {@link #close} either completes or throws
 * {@link LinkClosedException}; a {@link #waitNode} or {@link #nextEvent} in
 * progress ends with it as soon as the link is closed.
 *
 * <p>The library is loaded as {@link NativeLibrary#load} says.
 */
public final class Link implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /** The longest wait the library takes, in milliseconds an int holds. */
    private static final Duration LONGEST_WAIT = Duration.ofMillis(Integer.MAX_VALUE);
    /** What nextEvent0 fills: type, node, data ID, index, value, time. */
    private static final int EVENT_FIELDS = 6;

    private final int handle;
    private final int ownId;
    private final String name;
    private final AtomicBoolean closed = new AtomicBoolean();

    private Link(int handle, int ownId, String name) {
        this.handle = handle;
        this.ownId = ownId;
        this.name = name;
    }

    /**
     * Opens a link without a name on {@code connection}: as
     * {@link #open(int, String, String)} with a null name.
     */
    public static Link open(int ownId, String connection) throws OrqException {
        return open(ownId, connection, null);
    }

    /**
     * Opens a link on {@code connection} (a serial device path, or any
     * connection string the library accepts) with {@code ownId} as its own ID
     * on it (the ID its link statistics are read under). A link that cannot
     * reach its device after the open keeps trying.
     *
     * @param name null or "" for none; else 1 to 31 characters of A-Z a-z 0-9
     *        . _ -, not the name of another open link. The library's log lines
     *        of this link begin with "[name] ".
     * @throws StartDllException when the connection does not open, or 64
     *         links are open already
     * @throws InvalidValueException for a name not as above
     * @throws IllegalArgumentException for an own ID outside 1..255 or a
     *         connection with a NUL character
     */
    public static Link open(int ownId, String connection, String name) throws OrqException {
        Objects.requireNonNull(connection, "connection");
        if (ownId < 1 || ownId > 255) {
            throw new IllegalArgumentException("own ID " + ownId + " outside 1..255");
        }
        if (connection.indexOf('\0') >= 0) {
            throw new IllegalArgumentException("connection string with a NUL character");
        }
        int handle = open0(ownId, connection, name);
        if (handle < 0) {
            throw OrqException.of(handle, "open");
        }
        return new Link(handle, ownId, name == null ? "" : name);
    }

    /** The library's own ID on this link. */
    public int ownId() {
        return ownId;
    }

    /** False once {@link #close} has been called. */
    public boolean isOpen() {
        return !closed.get();
    }

    /** The name the link was opened with; "" for none. */
    public String name() {
        return name;
    }

    /**
     * Stops the link: what was queued reaches the device or is counted as
     * dropped. The first call stops it; later calls do nothing. A
     * {@link #waitNode} or {@link #nextEvent} in progress on another thread
     * ends with {@link LinkClosedException}; returns once no call uses the
     * link any more.
     */
    @Override
    public void close() {
        if (closed.compareAndSet(false, true)) {
            close0(handle);
        }
    }

    /** The value of {@code dataId} at {@code index} of node {@code node}. */
    public int get(int node, int dataId, int index) throws OrqException {
        long packed = get0(handle(), node, dataId, index);
        check((int) (packed >> 32), "get");
        return (int) packed;
    }

    /** The value of {@code dataId} at {@code index} of node {@code node}. */
    public int get(int node, DataId dataId, int index) throws OrqException {
        return get(node, dataId.number(), index);
    }

    /** Sets {@code dataId} at {@code index} of node {@code node} to {@code value} and sends it. */
    public void set(int node, int dataId, int index, int value) throws OrqException {
        check(set0(handle(), node, dataId, index, value), "set");
    }

    /** Sets {@code dataId} at {@code index} of node {@code node} to {@code value} and sends it. */
    public void set(int node, DataId dataId, int index, int value) throws OrqException {
        set(node, dataId.number(), index, value);
    }

    /**
     * Waits until node {@code id} is known with its type, for at most
     * {@code timeout} (zero: only looks); returns at once when it already is.
     * Times beyond about 24 days count as that long, and a time is taken in
     * whole milliseconds. The wait blocks the calling thread in the library:
     * {@link Thread#interrupt} does not end it, {@link #close} does.
     *
     * @throws ComponentNotSupportedException when the time runs out first
     * @throws LinkClosedException when the link is closed while waiting
     * @throws InvalidValueException for an ID outside 1..255 or a negative timeout
     */
    public void waitNode(int id, Duration timeout) throws OrqException {
        int millis;
        if (timeout.isNegative()) {
            millis = -1;
        } else if (timeout.compareTo(LONGEST_WAIT) > 0) {
            millis = Integer.MAX_VALUE;
        } else {
            millis = (int) timeout.toMillis();
        }
        check(waitNode0(handle(), id, millis), "waitNode");
    }

    /** The nodes the library knows now, each once; unmodifiable. */
    public List<Component> components() throws OrqException {
        int[] answer = components0(handle());
        check(answer[0], "components");
        List<Component> nodes = new ArrayList<>(answer.length / 2);
        for (int i = 1; i + 1 < answer.length; i += 2) {
            nodes.add(new Component(answer[i], answer[i + 1]));
        }
        return Collections.unmodifiableList(nodes);
    }

    /**
     * Takes the oldest event of this link, waiting up to {@code timeoutMs}
     * milliseconds (0: only looks) for one; null when none came in time.
     * Several threads may wait; each event goes to one of them. The wait
     * blocks the calling thread in the library: {@link Thread#interrupt} does
     * not end it, {@link #close} does.
     *
     * @throws LinkClosedException when the link is closed, also while waiting
     * @throws InvalidValueException for a negative timeout
     * @throws UnexpectedException for an event of a type this binding does not
     *         know (a library newer than the binding); the event is gone
     */
    public Event nextEvent(int timeoutMs) throws OrqException {
        int[] fields = new int[EVENT_FIELDS];
        int code = nextEvent0(handle(), timeoutMs, fields);
        if (code == ComponentNotSupportedException.CODE) {
            return null;
        }
        check(code, "nextEvent");
        EventType type = EventType.of(fields[0]);
        if (type == null) {
            throw new UnexpectedException("nextEvent: event type " + fields[0]);
        }
        return new Event(type, fields[1], fields[2], fields[3], fields[4], Integer.toUnsignedLong(fields[5]));
    }

    /**
     * Asks for a {@link EventType#VALUE_CHANGED} event of the item: one with
     * the first value read after this call, and one each time it changes.
     * Watching a watched item again changes nothing.
     *
     * @throws InvalidValueException for a node outside 1..255, a negative
     *         data ID or index
     * @throws BufferTooSmalException when the link watches 1024 items already
     */
    public void watch(int node, int dataId, int index) throws OrqException {
        check(watch0(handle(), node, dataId, index), "watch");
    }

    /** As {@link #watch(int, int, int)} with {@code dataId.number()}. */
    public void watch(int node, DataId dataId, int index) throws OrqException {
        watch(node, dataId.number(), index);
    }

    /**
     * Stops the events of a watched item (those already queued stay).
     *
     * @throws InvalidValueException when the item was not watched
     */
    public void unwatch(int node, int dataId, int index) throws OrqException {
        check(unwatch0(handle(), node, dataId, index), "unwatch");
    }

    /** As {@link #unwatch(int, int, int)} with {@code dataId.number()}. */
    public void unwatch(int node, DataId dataId, int index) throws OrqException {
        unwatch(node, dataId.number(), index);
    }

    @Override
    public String toString() {
        return "Link(" + (name.isEmpty() ? "" : name + ", ") + "own ID " + ownId
                + (isOpen() ? ", open)" : ", closed)");
    }

    /** This Link's handle; refuses every call once the Link is closed. */
    private int handle() throws LinkClosedException {
        if (closed.get()) {
            throw new LinkClosedException("the link is closed");
        }
        return handle;
    }

    private static void check(int code, String call) throws OrqException {
        if (code != 0) {
            throw OrqException.of(code, call);
        }
    }

    // The natives (LinkJava.cpp) return the library's codes; this class turns
    // them into exceptions. open0: a handle (> 0) or a negative code.
    // get0: the code in the upper 32 bits, the value in the lower 32.
    // components0: the code, then the nodes' IDs and type codes interleaved.
    // nextEvent0: the code; on 0, fields holds the event.
    private static native int open0(int ownId, String connection, String name);

    private static native int close0(int handle);

    private static native long get0(int handle, int node, int dataId, int index);

    private static native int set0(int handle, int node, int dataId, int index, int value);

    private static native int waitNode0(int handle, int id, int timeoutMs);

    private static native int[] components0(int handle);

    private static native int nextEvent0(int handle, int timeoutMs, int[] fields);

    private static native int watch0(int handle, int node, int dataId, int index);

    private static native int unwatch0(int handle, int node, int dataId, int index);
}
