package org.orq;

import java.lang.reflect.Method;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;

/**
 * A Java host on Link for the test that runs it: the two devices given as
 * arguments each carry a flight board with ID 5 (two boards, one ID, so only
 * the link a call was made on can tell them apart). Prints one line "RESULT
 * name value" per check, the value being what a call returned or the simple
 * name of the exception it threw; for every code, "CODE code class codeName".
 * In the package org.orq to reach the code-to-exception table itself.
 */
public class LinkCheck {
    private static final Duration LONG = Duration.ofSeconds(30);
    private static final int HOLD = 1;
    private static final int HOME = 2;

    interface Call {
        Object run() throws Exception;
    }

    private static void result(String name, Call call) {
        String value;
        try {
            value = String.valueOf(call.run());
        } catch (Exception e) {
            value = e.getClass().getSimpleName();
        }
        System.out.println("RESULT " + name + " " + value);
        System.out.flush();
    }

    private static boolean inNative(Thread thread, String method) {
        StackTraceElement[] stack = thread.getStackTrace();
        return stack.length > 0 && stack[0].isNativeMethod() && stack[0].getMethodName().equals(method);
    }

    /** Waits (up to LONG) until the thread waits in the native method. */
    private static void awaitNative(Thread thread, String method) throws InterruptedException {
        long deadline = System.nanoTime() + LONG.toNanos();
        while (!inNative(thread, method) && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
    }

    /** The board's GPS mode as the link reads it, once it is {@code mode} or the time is up. */
    private static int gpsModeOnceIs(Link link, int mode) throws Exception {
        long deadline = System.nanoTime() + LONG.toNanos();
        int now = link.get(5, DataId.FlightBoard.GPS_MODE, 0);
        while (now != mode && System.nanoTime() < deadline) {
            Thread.sleep(20);
            now = link.get(5, DataId.FlightBoard.GPS_MODE, 0);
        }
        return now;
    }

    /** The events of the link until one of {@code type} at node 5 with {@code value}, or the time is up. */
    private static List<Event> eventsUntil(Link link, EventType type, int value) throws Exception {
        List<Event> events = new ArrayList<>();
        long deadline = System.nanoTime() + LONG.toNanos();
        while (System.nanoTime() < deadline) {
            Event event = link.nextEvent(100);
            if (event == null) {
                continue;
            }
            events.add(event);
            if (event.type() == type && event.node() == 5 && event.value() == value) {
                break;
            }
        }
        return events;
    }

    /** A thread that runs the call and puts how it ended into end. */
    private static Thread started(AtomicReference<String> end, Call call) {
        Thread thread = new Thread(() -> {
            try {
                end.set(String.valueOf(call.run()));
            } catch (Exception e) {
                end.set(e.getClass().getSimpleName());
            }
        });
        thread.start();
        return thread;
    }

    public static void main(String[] args) throws Exception {
        for (int code = -70; code <= -60; ++code) {
            OrqException e = OrqException.of(code, "check");
            System.out.println("CODE " + code + " " + e.getClass().getSimpleName() + " " + e.codeName() + " "
                    + e.code());
        }

        String device = args[0];
        String other = args[1];
        result("openMissingDevice", () -> Link.open(1, "/nonexistent/orq-no-such-device"));
        result("openNul", () -> Link.open(1, device + "\0"));
        result("openOwnIdZero", () -> Link.open(0, device));
        result("openOwnId256", () -> Link.open(256, device));
        result("openNameWithSpace", () -> Link.open(1, device, "a b"));
        result("openNameTooLong", () -> Link.open(1, device, "n".repeat(32)));

        Link link = Link.open(1, device, "first");
        result("name", link::name);
        result("waitNode", () -> {
            link.waitNode(5, LONG);
            return "typed";
        });
        // The device is the first link's: a second open of it must fail and
        // leave the first running (a restart would forget the board, which
        // would then no longer be typed at once).
        result("secondOpenSameDevice", () -> Link.open(1, device));
        result("typedAfterSecondOpen", () -> {
            link.waitNode(5, Duration.ZERO);
            return "typed";
        });
        result("nameTaken", () -> Link.open(1, other, "first"));

        // A second link at once, on the other device.
        Link second = Link.open(1, other, "second");
        result("secondWaitNode", () -> {
            second.waitNode(5, LONG);
            return "typed";
        });
        // Its first events: up, then its board.
        List<Event> opening = eventsUntil(second, EventType.NODE_DISCOVERED, Component.FLIGHT_BOARD);
        result("secondFirstEvent", () -> opening.get(0).type());
        result("secondBoardDiscovered", () -> {
            Event last = opening.get(opening.size() - 1);
            return last.type() + ":" + last.node() + ":" + last.value();
        });
        result("eventTimesInOrder", () -> opening.get(0).timeMs() <= opening.get(opening.size() - 1).timeMs());

        result("boardType", () -> link.get(5, DataId.FlightBoard.TYPE, 0));
        result("boardListed", () -> link.components().contains(new Component(5, Component.FLIGHT_BOARD)));
        result("ownLinkFramesPositive", () -> link.get(1, DataId.Link.RECEIVED_FRAMES, 0) > 0);
        result("getNeverHeard", () -> link.get(77, 30, 0));
        result("setNoEntry", () -> {
            link.set(5, 1, 0, 0);
            return "set";
        });
        result("setBadIndex", () -> {
            link.set(5, DataId.FlightBoard.PWM_OUTPUT, 4, 1);
            return "set";
        });
        result("setMotorOn", () -> {
            link.set(5, DataId.FlightBoard.MOTOR_ON, 0, 1);
            return "set";
        });
        // One item, two values: each board reports the value set on its own link.
        result("ownModes", () -> {
            link.set(5, DataId.FlightBoard.GPS_MODE, 0, HOME);
            second.set(5, DataId.FlightBoard.GPS_MODE, 0, HOLD);
            return gpsModeOnceIs(link, HOME) + "/" + gpsModeOnceIs(second, HOLD);
        });

        // A watched item: its value now, then its change.
        result("watch", () -> {
            second.watch(5, DataId.FlightBoard.GPS_MODE, 0);
            return "watched";
        });
        result("watchedValues", () -> {
            List<Event> now = eventsUntil(second, EventType.VALUE_CHANGED, HOLD);
            second.set(5, DataId.FlightBoard.GPS_MODE, 0, 0);
            now.addAll(eventsUntil(second, EventType.VALUE_CHANGED, 0));
            StringBuilder values = new StringBuilder();
            for (Event e : now) {
                if (e.type() == EventType.VALUE_CHANGED && e.node() == 5
                        && e.dataId() == DataId.FlightBoard.GPS_MODE.number() && e.index() == 0) {
                    values.append(values.length() == 0 ? "" : ",").append(e.value());
                }
            }
            return values;
        });
        result("unwatch", () -> {
            second.unwatch(5, DataId.FlightBoard.GPS_MODE, 0);
            return "unwatched";
        });
        result("unwatchAgain", () -> {
            second.unwatch(5, DataId.FlightBoard.GPS_MODE, 0);
            return "unwatched";
        });
        result("watchNodeZero", () -> {
            second.watch(0, DataId.FlightBoard.GPS_MODE, 0);
            return "watched";
        });
        // The first link watches nothing: once its opening events are taken, none is left.
        result("firstLinkEventsEnd", () -> {
            int taken = 0;
            while (link.nextEvent(0) != null) {
                ++taken;
            }
            return taken > 0 ? link.nextEvent(0) : "none taken";
        });
        result("nextEventNegativeTime", () -> link.nextEvent(-1));

        result("waitNeverHeard", () -> {
            link.waitNode(77, Duration.ofMillis(50));
            return "typed";
        });
        result("waitBadId", () -> {
            link.waitNode(0, Duration.ZERO);
            return "typed";
        });
        result("waitNegativeTime", () -> {
            link.waitNode(5, Duration.ofMillis(-1));
            return "typed";
        });
        // Longer than a C int of milliseconds: waits as long as the library can.
        result("waitLongestTime", () -> {
            link.waitNode(5, Duration.ofSeconds(Long.MAX_VALUE));
            return "typed";
        });

        // A close on another thread ends a wait in progress on that link only.
        AtomicReference<String> waitEnd = new AtomicReference<>("still waiting");
        Thread waiter = started(waitEnd, () -> {
            link.waitNode(77, Duration.ofSeconds(120));
            return "typed";
        });
        AtomicReference<String> eventWaitEnd = new AtomicReference<>("still waiting");
        Thread eventWaiter = started(eventWaitEnd, () -> {
            while (true) {
                second.nextEvent(120000);
            }
        });
        awaitNative(waiter, "waitNode0");
        awaitNative(eventWaiter, "nextEvent0");
        link.close();
        waiter.join(LONG.toMillis());
        result("waitEndedByClose", waitEnd::get);
        result("otherLinkAfterClose", () -> second.get(5, DataId.FlightBoard.TYPE, 0));
        second.close();
        eventWaiter.join(LONG.toMillis());
        result("nextEventEndedByClose", eventWaitEnd::get);

        result("closeAgain", () -> {
            link.close();
            return "closed";
        });
        result("isOpenAfterClose", link::isOpen);
        result("getAfterClose", () -> link.get(5, DataId.FlightBoard.TYPE, 0));
        result("setAfterClose", () -> {
            link.set(5, DataId.FlightBoard.MOTOR_ON, 0, 0);
            return "set";
        });
        result("waitAfterClose", () -> {
            link.waitNode(5, Duration.ZERO);
            return "typed";
        });
        result("componentsAfterClose", link::components);
        result("nextEventAfterClose", () -> link.nextEvent(0));
        result("watchAfterClose", () -> {
            link.watch(5, DataId.FlightBoard.GPS_MODE, 0);
            return "watched";
        });

        // A new link on the device and with the name of a closed one; the old
        // Link's close must not stop it.
        Link again = Link.open(1, device, "first");
        link.close();
        result("reopenedWaitNode", () -> {
            again.waitNode(5, LONG);
            return "typed";
        });
        again.close();

        // The link of Dll runs beside the Links and is none of them.
        Class<?> dllClass = Class.forName("Dll");
        Object dll = dllClass.getConstructor().newInstance();
        Method init = dllClass.getMethod("init", int.class, String.class);
        Method getData = dllClass.getMethod("getData", int.class, int.class, int.class);
        result("dllInit", () -> init.invoke(dll, 1, device));
        result("openDllDevice", () -> Link.open(1, device));
        result("openWhileDllRuns", () -> {
            try (Link beside = Link.open(1, other)) {
                beside.waitNode(5, LONG);
                return "typed";
            }
        });
        result("dllAfterLinkClose", () -> {
            long deadline = System.nanoTime() + LONG.toNanos();
            Object type = getData.invoke(dll, 5, 30, 0);
            while (!type.equals(1) && System.nanoTime() < deadline) {
                Thread.sleep(20);
                type = getData.invoke(dll, 5, 30, 0);
            }
            return type;
        });
        dllClass.getMethod("deinit").invoke(dll);
        result("openAfterDllDeinit", () -> {
            try (Link last = Link.open(1, device)) {
                return last.isOpen() ? "opened" : "closed";
            }
        });
    }
}
