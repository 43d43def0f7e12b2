package org.orq;

/** What an {@link Event} of a {@link Link} tells. A constant: any thread. */
public enum EventType {
    /** A node said what it is: {@link Event#node()}, its type code in {@link Event#value()}. */
    NODE_DISCOVERED(1),
    /** A typed node was not heard for 300 s: {@link Event#node()}, its type code in {@link Event#value()}. */
    NODE_LOST(2),
    /** The link can send (device open, connection made, UDP peer known). */
    LINK_UP(3),
    /** The link cannot send (device gone, connection closed). */
    LINK_DOWN(4),
    /**
     * A set on the link failed: node, data ID and index of its first item, the code in {@link Event#value()}
     * (e.g. {@link BufferTooSmalException#CODE}).
     */
    SET_REFUSED(5),
    /** Queued messages went stale and were dropped: how many since the last such event in {@link Event#value()}. */
    HOLD_DROPPED(6),
    /** A watched item ({@link Link#watch}) has a new value: node, data ID, index and the value. */
    VALUE_CHANGED(7),
    /**
     * The link's event queue was full and gave way: how many events were lost since the last such event in
     * {@link Event#value()}. It comes before any event that followed the loss.
     */
    EVENTS_LOST(8);

    private final int code;

    EventType(int code) {
        this.code = code;
    }

    /** The number the library gives this type. */
    public int code() {
        return code;
    }

    /** The type of the library's number {@code code}, or null for a number this binding does not know. */
    static EventType of(int code) {
        for (EventType type : values()) {
            if (type.code == code) {
                return type;
            }
        }
        return null;
    }
}
