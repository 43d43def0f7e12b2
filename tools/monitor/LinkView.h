#pragma once
// One link of the monitor, driven only through the handle functions of
// liborq.so (Links.h): opens it (and its capture), turns its events into the
// monitor's event lines (up, down, nodes discovered and lost, messages the
// hold dropped), applies the sets given for it once their node is typed and
// watches the node report them back, and gives its section of the view: the
// link's state and statistics and every typed node with its main values in
// their units (DataUnit). A replay link tells once it has handed over its
// whole capture.
// Single-threaded: every call from the monitor's loop. Holds no lock; the
// library's calls are the only shared state and are thread-safe themselves.
#include <functional>
#include <string>
#include <vector>

#include "Links.h"

class LinkView {
public:
    struct Set {
        std::string link;       // the link's name given with the set; "": the monitor's only link
        int component = 0;
        int dataID = 0;
        std::string dataName;   // the DataIds.def name given in place of dataID ("GPS_MODE"); "": a number
        int index = 0;
        int value = 0;
        double atSeconds = 0;
    };
    // Tells one event line (t: seconds since the monitor started).
    using Say = std::function<void(double t, const std::string& text)>;

    // name: "" for none (the monitor's only link, unnamed, shown and logged
    // without a name); connection as orq_open takes it.
    LinkView(std::string name, std::string connection, Say say);
    ~LinkView();
    LinkView(const LinkView&) = delete;
    LinkView& operator=(const LinkView&) = delete;

    const std::string& name() const { return linkName; }
    const std::string& connection() const { return connectionText; }
    // "[name] " for a named link, else "": what its lines begin with.
    std::string tag() const;

    // Opens the link under ownID and then, when capturePath is not "", records
    // it into that file; false, having printed why and closed the link again,
    // when either fails.
    bool open(int ownID, const std::string& capturePath);
    // Stops the link (what was queued reaches the device first); the view
    // keeps what it showed last.
    void close();

    void addSet(const Set& set);
    // One turn of the monitor's loop, t seconds after the start: takes the
    // link's events, applies and watches the sets, looks for a replay's end.
    void tick(double t, double setTimeoutSeconds);
    // Whether the link is a replay that has handed over its whole capture.
    bool replayEnded() const { return ended; }
    // Whether a set failed, or has not been reported back yet.
    bool setsFailed() const;

    // The section's lines: the link's state and statistics, then one per
    // typed node (its value groups separated by separator), or one saying
    // none is typed yet.
    std::vector<std::string> section(const char* separator) const;
    // The one line a finished replay ends with.
    std::string replaySummary(double t) const;

private:
    struct Node {
        int id;
        int type;
    };
    struct Tracked {
        Set set;
        bool sent = false;
        bool done = false;
        bool failed = false;
        bool waitTold = false;
        double sentAt = 0;
    };

    void say(double t, const std::string& text) const;
    void takeEvents(double t);
    void applySets(double t, double setTimeoutSeconds);
    // Sends the set once its node is typed; false while it still waits.
    bool trySet(Tracked& tr, double t, double setTimeoutSeconds);
    void watchSets(double t);
    // Tells once that a replay has handed over its whole capture.
    void watchReplay(double t);
    std::vector<Node> discover() const;
    std::string linkLine() const;
    std::string nodeLine(const Node& node, const char* separator) const;

    const std::string linkName;
    const std::string connectionText;
    const Say sayer;
    orq_link link = 0;  // 0: not open
    std::vector<Tracked> tracked;
    bool ended = false;
};
