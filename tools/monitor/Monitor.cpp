/*
 * Runs the monitor's loop over one LinkView per link, each built with a say callback that sends
 * its lines into one shared event list. run opens every link in the order given and gives up if
 * any fails. It then ticks all views about every 100 ms and redraws at a fixed period until the
 * duration passes, the stop flag is raised or every link is an ended replay. At the end it draws
 * once more, gathers replay summaries while the links are still open, closes them and maps the
 * sets' outcome onto the exit code. How draw and event print depends on whether standard output is
 * a terminal.
 */
#include "Monitor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const double drawPeriodTerminal = 0.5;
const double drawPeriodPlain = 1.0;
const int tickMs = 100;

}  // namespace

// Whether output is a terminal is decided once here; it picks redraw-in-place or appended lines
// for the whole run.
Monitor::Monitor(const Options& opts) : options(opts), terminal(isatty(STDOUT_FILENO) == 1) {
    const LinkView::Say say = [this](double t, const std::string& text) { event(t, text); };
    for (const Link& link : options.links) views.push_back(std::make_unique<LinkView>(link.name, link.connection, say));
    for (const LinkView::Set& set : options.sets) {
        for (const std::unique_ptr<LinkView>& view : views) {
            // A set goes to the view whose name equals its link. With one unnamed link both names
            // are "", so an unnamed set lands there.
            if (view->name() == set.link) view->addSet(set);
        }
    }
}

int Monitor::run(const volatile sig_atomic_t& stop) {
    for (size_t i = 0; i < views.size(); ++i) {
        if (!views[i]->open(options.ownID, options.links[i].capturePath)) {
            // Watching only some of the links given would hide the others.
            for (const std::unique_ptr<LinkView>& view : views) view->close();
            return 1;
        }
    }

    const auto begin = std::chrono::steady_clock::now();
    // Starting far in the past makes the first turn draw at once.
    double lastDraw = -1e9;
    auto allEnded = [&] {
        return std::all_of(views.begin(), views.end(), [](const std::unique_ptr<LinkView>& v) { return v->replayEnded(); });
    };
    while (!stop) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // A duration of 0 never ends the loop this way.
        if (options.durationSeconds > 0 && t >= options.durationSeconds) break;
        for (const std::unique_ptr<LinkView>& view : views) view->tick(t, options.setTimeoutSeconds);
        // Checked after the tick, so the replay-ended lines are told before the loop is left. A
        // link that is not a replay never ends, so a mix of links runs until stopped.
        if (allEnded()) break;
        if (t - lastDraw >= (terminal ? drawPeriodTerminal : drawPeriodPlain)) {
            draw(t);
            lastDraw = t;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));
    }
    const double end = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    draw(end);
    // Summaries are built before close because they read statistics and nodes from the open
    // handles.
    const bool replaysEnded = allEnded();
    std::vector<std::string> summaries;
    if (replaysEnded) {
        for (const std::unique_ptr<LinkView>& view : views) summaries.push_back(view->replaySummary(end));
    }
    for (const std::unique_ptr<LinkView>& view : views) view->close();

    const bool setFailed =
        std::any_of(views.begin(), views.end(), [](const std::unique_ptr<LinkView>& v) { return v->setsFailed(); });
    const char* setNote = setFailed ? " (a set failed or was not reported back)" : "";
    if (replaysEnded) {
        for (const std::string& summary : summaries) std::printf("orq-monitor: %s%s\n", summary.c_str(), setNote);
    } else {
        std::printf("orq-monitor: stopped after %.1f s%s\n", end, setNote);
    }
    std::fflush(stdout);
    // An open-failure has already returned 1, so here the result is only 0 or 3.
    return setFailed ? 3 : 0;
}

void Monitor::draw(double t) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f s", t);
    const bool several = views.size() > 1;
    if (terminal) {
        // Redraw in place: home, clear, then the whole view.
        std::printf("\033[H\033[2J");
        const std::string what = several ? std::to_string(views.size()) + " links" : views[0]->connection();
        std::printf("orq-monitor  %s  own ID %d  %s  (Ctrl-C to stop)\n", what.c_str(), options.ownID & 0xFF, stamp);
        for (const std::unique_ptr<LinkView>& view : views) {
            if (several) std::printf("\n%s%s\n", view->tag().c_str(), view->connection().c_str());
            // The separator "\n    " puts each value group of a node on its own indented line.
            for (const std::string& line : view->section("\n    ")) std::printf("%s\n\n", line.c_str());
        }
        const size_t shown = 8;
        // Only the last eight event lines are shown: with 20 events, indices 12 to 19.
        for (size_t i = events.size() > shown ? events.size() - shown : 0; i < events.size(); ++i) {
            std::printf("%s\n", events[i].c_str());
        }
    } else {
        for (const std::unique_ptr<LinkView>& view : views) {
            for (const std::string& line : view->section(" | ")) {
                // Plain output repeats the time stamp and link tag on every line, so each line
                // stands alone in a log.
                std::printf("[monitor] %s %s%s\n", stamp, view->tag().c_str(), line.c_str());
            }
        }
    }
    std::fflush(stdout);
}

void Monitor::event(double t, const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.1f s", t);
    // Every event line is kept for the whole run; the terminal view only prints the tail.
    events.push_back(std::string("[monitor] ") + stamp + " " + text);
    // On a terminal the next redraw shows it; plain output gets it at once.
    if (!terminal) {
        std::printf("%s\n", events.back().c_str());
        std::fflush(stdout);
    }
}
