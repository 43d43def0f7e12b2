"""Several Links in one process, each against a simulator of its own, and the events of a link."""
import signal
import subprocess
import sys
import threading

import pytest

import orq
from conftest import DEADLINE, typed, wait_for

FB = orq.FlightBoard
GS = orq.GroundStation
EV = orq.EventType


def test_two_links_at_once_each_set_reaches_only_its_own_simulator(two_sim_lines, tmp_path):
    captures = [tmp_path / "a.orqcap", tmp_path / "b.orqcap"]
    with orq.Link(two_sim_lines[0], name="a") as a, orq.Link(two_sim_lines[1], name="b") as b:
        assert a.handle != b.handle
        for link, capture in zip((a, b), captures):
            link.capture_start(str(capture))
            wait_for(lambda: typed(link), f"both devices typed on {link.name}")
        a.set(5, FB.GPS_MODE, 2)
        b.set(5, FB.GPS_MODE, 1)
        # Each board flies the mode set through its own link (read back from its reports).
        wait_for(lambda: (a.get(5, FB.GPS_MODE), b.get(5, FB.GPS_MODE)) == (2, 1), "each board reports its mode")
    # What each link wrote to its line: its own set only.
    for capture, value in zip(captures, (2, 1)):
        sent = [r.values["value"] for r in orq.capture.read(capture) if r.direction == "tx" and r.name == "gpsMode.set"]
        assert sent == [value], capture


@pytest.mark.parametrize("own_id, name", [
    (0, None),
    (256, None),
    (1, "has space"),
    (1, "x" * 32),  # one character too long
    (1, "../a"),
    (1, "twin"),  # the name of a link that is open
])
def test_an_own_id_or_name_the_library_refuses_opens_nothing(sim_line, own_id, name):
    with orq.Link(sim_line, name="twin"):
        refused = orq.Link(sim_line, own_id=own_id, name=name)
        with pytest.raises(orq.InvalidValue):
            refused.open()
        assert refused.handle == 0
    # The ends of the ranges open, and a closed link's name is free again.
    for own_id, name in ((255, "Az09._-" + "x" * 24), (1, "twin")):
        with orq.Link(sim_line, own_id=own_id, name=name) as opened:
            assert opened.handle > 0


def test_events_tell_the_link_up_its_nodes_with_their_types_and_watched_values(sim_line):
    with orq.Link(sim_line) as link:
        link.watch(5, FB.GPS_MODE)
        link.watch(6, GS.TYPE)  # the number of FB.TYPE too: the node's type tells which it is
        seen = []

        def until(condition):
            """The first event, taken already or from now on, that meets ``condition``."""
            for event in seen:
                if condition(event):
                    return event
            for event in link.events(timeout=DEADLINE):
                seen.append(event)
                if condition(event):
                    return event
            pytest.fail(f"no such event within {DEADLINE} s: {seen}")

        assert until(lambda e: True) == orq.Event(EV.LINK_UP, 0, 0, 0, 0, seen[0].time_ms)
        until(lambda e: {(5, 1), (6, 0)} <= {(d.node, d.value) for d in seen if d.type == EV.NODE_DISCOVERED})
        # The simulated board starts in mode Free (0).
        mode = until(lambda e: e.type == EV.VALUE_CHANGED and e.node == 5 and e.value == 0)
        assert (mode.data_id, type(mode.data_id), mode.index) == (FB.GPS_MODE, FB, 0)
        station = until(lambda e: e.type == EV.VALUE_CHANGED and e.node == 6)
        assert (station.data_id, type(station.data_id), station.value) == (GS.TYPE, GS, 0)
        link.set(5, FB.GPS_MODE, 2)
        until(lambda e: e.type == EV.VALUE_CHANGED and e.node == 5 and e.value == 2)
        assert all(isinstance(e.type, EV) for e in seen)
        link.unwatch(5, FB.GPS_MODE)
        with pytest.raises(orq.InvalidValue):
            link.unwatch(5, FB.GPS_MODE)


def test_events_end_when_another_thread_closes_the_link(sim_line):
    with orq.Link(sim_line) as link:
        taken, ended = [], threading.Event()

        def drain():
            taken.extend(link.events())  # no timeout: until the link closes
            ended.set()

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        wait_for(lambda: taken, "the first event")
        assert not ended.is_set()
        link.close()
        assert ended.wait(DEADLINE), "events() went on after close"
        assert taken[0].type == EV.LINK_UP
        with pytest.raises(orq.LinkClosed):
            link.next_event(timeout=1)


# Waits where no event comes: both devices typed, every event taken.
WAIT_FOR_EVER = """
import orq
with orq.Link({line!r}) as link:
    link.wait_node(5, timeout={deadline})
    link.wait_node(6, timeout={deadline})
    while link.next_event():
        pass
    print("waiting", flush=True)
    {call}
"""


@pytest.mark.parametrize("call", [
    "for event in link.events(): pass",
    "link.wait_node(77, timeout=3600)",
])
def test_ctrl_c_ends_a_wait_on_a_link(sim_line, call):
    script = WAIT_FOR_EVER.format(line=sim_line, deadline=DEADLINE, call=call)
    waiter = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    try:
        # The library's own lines go to the same output, even into the middle of this line.
        assert any("waiting" in line for line in iter(waiter.stdout.readline, "")), "the link opens"
        waiter.send_signal(signal.SIGINT)
        _, err = waiter.communicate(timeout=DEADLINE)
    finally:
        waiter.kill()
    assert "KeyboardInterrupt" in err
