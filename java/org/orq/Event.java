package org.orq;

/**
 * One event of a {@link Link}, as {@link Link#nextEvent} takes it: what happened ({@link #type()}), the node it
 * concerns (0 for none), the item (data ID and index, for {@link EventType#VALUE_CHANGED} and
 * {@link EventType#SET_REFUSED}), a value whose meaning the type gives, and when it happened, in milliseconds
 * since the link opened (it wraps after about 49 days). A value: immutable, any thread.
 */
public record Event(EventType type, int node, int dataId, int index, int value, long timeMs) {
}
