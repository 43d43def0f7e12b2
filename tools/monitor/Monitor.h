#pragma once
// Live view of the nodes the library hears on one or several links, driven
// only through the exported functions of liborq.so: opens each link
// (LinkView), shows one section per link with its state, statistics and typed
// nodes, tells what happens on each (events, sets and their reports) in one
// stream of event lines, and stops every link at the end. Every code the
// library returns is shown with its name. When every link is a replay, the
// monitor ends with a summary per link once all have handed over their whole
// capture.
// Single-threaded; the stop flag may be raised by a signal handler.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "LinkView.h"

class Monitor {
public:
    struct Link {
        std::string name;         // "": none (only for the monitor's only link)
        std::string connection;
        std::string capturePath;  // "": no capture
    };
    struct Options {
        std::vector<Link> links;  // at least one; names unique
        int ownID = 1;
        double durationSeconds = 0;   // 0: until stopped
        std::vector<LinkView::Set> sets;  // each naming one of the links, or none when there is one
        double setTimeoutSeconds = 10;  // how long a set waits for its node to be typed
    };

    explicit Monitor(const Options& options);
    // Runs until the duration has passed, stop becomes non-zero or every link,
    // a replay, has handed over its whole capture; always stops every link.
    // Returns the exit code: 0, 1 when a link did not start or its capture
    // file could not be made (no link is watched then), 3 when a set failed
    // (its node not typed within the set timeout, among others) or was not
    // reported back.
    int run(const volatile sig_atomic_t& stop);

private:
    void draw(double t);
    void event(double t, const std::string& text);

    Options options;
    bool terminal;
    std::vector<std::unique_ptr<LinkView>> views;  // in the order given
    std::vector<std::string> events;   // newest last; the terminal view shows the tail
};
