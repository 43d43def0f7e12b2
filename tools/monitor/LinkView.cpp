/*
 * Implements one monitored link on top of the handle functions, with the owning loop calling tick
 * once per turn. Each turn first drains the link's events into said lines, then sends every set
 * whose time has come and whose node is typed, then reads sent sets back until they match or time
 * out, and finally checks whether a replay has run out. The view side (section, nodeLine,
 * replaySummary) asks the library for its list of typed nodes and reads each node's values in one
 * batch, then formats them through DataNames and DataUnit. The handle is the state these parts
 * share: 0 means not open, and close can be called any number of times.
 */
#include "LinkView.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "DataNames.h"
#include "DataUnit.h"
#include "ErrorName.h"
#include "OpenHint.h"

namespace {

const double setConfirmSeconds = 5.0;  // how long a node gets to report a set value back

// Host data IDs read for every node (both device kinds share the numbers).
enum {
    idAccX = 3, idGyroX = 6, idCompassX = 9, idPressure = 13, idDcmX = 15, idLongitude = 18,
    idLatitude = 19, idAltitude = 20, idType = 30, idGpsMode = 32, idDebug = 39, idAlive = 48, idAge = 51
};

// Debug block elements shown: battery and loop times of the flight board,
// loop times of the ground station.
enum { fbBatteryVoltage = 0, fbBatteryCurrent = 1, fbBatteryUsed = 2, fbLoopTime = 4, fbLoopMin = 5, fbLoopMax = 6 };
enum { gsLoopTime = 2, gsLoopMin = 3, gsLoopMax = 4 };

// Values of one data ID's unit, the symbol once at the end ("acc 0.012 -0.002
// 0.981 g", "compass 17 3 -5 raw"); plain integers for an ID the type does not list.
std::string inUnits(int type, int dataID, std::initializer_list<int64_t> raws) {
    const DataNames::Row* row = DataNames::find(type, dataID);
    const DataUnit unit(row ? row->unit : "");
    std::string out;
    // The separator goes only between values, so three raws give "a b c" with no leading space.
    for (int64_t raw : raws) out += (out.empty() ? "" : " ") + unit.format(raw);
    // The symbol is appended once for the whole group, not after each value.
    return unit.symbol().empty() ? out : out + " " + unit.symbol();
}

std::string dataText(const LinkView::Set& s) {
    // The label is the plain number when the set gave one. While a name is still unresolved
    // (dataID -1) it is the name alone, and after trySet has resolved it, "NAME (id)".
    if (s.dataName.empty()) return std::to_string(s.dataID);
    return s.dataID < 0 ? s.dataName : s.dataName + " (" + std::to_string(s.dataID) + ")";
}

std::string setText(const LinkView::Set& s) {
    return "set node " + std::to_string(s.component) + " data " + dataText(s) + "[" + std::to_string(s.index) +
           "] = " + std::to_string(s.value);
}

std::string nodeText(int id, int type) { return "node " + std::to_string(id) + " " + DataNames::typeName(type); }

// Values 0 to 3 get a word; any other reading, including the -1 that Batch presets, shows "?".
const char* gpsModeName(int mode) {
    switch (mode) {
    case 0: return "Free";
    case 1: return "Hold";
    case 2: return "Home";
    case 3: return "Unknown";
    default: return "?";
    }
}

// One batch read of a node, so that all values come from one consistent picture.
class Batch {
public:
    // The ids and indexes vectors grow in step, so the i-th add call owns slot i of the values
    // that read fills.
    void add(int dataID, int index = 0) {
        ids.push_back(dataID);
        indexes.push_back(index);
    }
    bool read(orq_link link, int component) {
        // Every slot is preset to -1 before the call, and size tells the library how many slots
        // there are.
        values.assign(ids.size(), -1);
        int size = static_cast<int>(values.size());
        // True only for a return of 0; any other code makes the caller show the node as gone.
        return orq_get_many(link, component, ids.data(), indexes.data(), static_cast<int>(ids.size()), values.data(),
                            &size) == 0;
    }
    // i is the position of the matching add call.
    int operator[](size_t i) const { return values[i]; }

private:
    std::vector<int> ids, indexes, values;
};

}  // namespace

LinkView::LinkView(std::string name, std::string connection, Say say)
    : linkName(std::move(name)), connectionText(std::move(connection)), sayer(std::move(say)) {}

LinkView::~LinkView() { close(); }

bool LinkView::open(int ownID, const std::string& capturePath) {
    const int opened = orq_open(connectionText.c_str(), ownID, linkName.empty() ? nullptr : linkName.c_str(), &link);
    if (opened != 0) {
        // The handle goes back to 0 so that close and the destructor do not hand a handle that
        // never opened to orq_close.
        link = 0;
        std::printf("orq-monitor: %scannot start on %s (orq_open returned %s)\n", tag().c_str(), connectionText.c_str(),
                    ErrorName::withCode(opened).c_str());
        const std::string hint = OpenHint::forConnection(connectionText);
        // A hint is printed only when OpenHint has one for this kind of connection.
        if (!hint.empty()) std::printf("orq-monitor: %s%s\n", tag().c_str(), hint.c_str());
        std::fflush(stdout);
        return false;
    }
    if (!capturePath.empty() && orq_capture_start(link, capturePath.c_str()) != 0) {
        std::printf("orq-monitor: %scannot record into the capture file %s\n", tag().c_str(), capturePath.c_str());
        std::fflush(stdout);
        // The link opened but the capture did not, so it is closed again; open then leaves no
        // half-started link behind.
        close();
        return false;
    }
    // Only the low byte of the ID is shown: 257 would show as 1.
    say(0, "started on " + connectionText + " with own ID " + std::to_string(ownID & 0xFF));
    if (!capturePath.empty()) say(0, "recording into " + capturePath);
    return true;
}

void LinkView::close() {
    if (link != 0) orq_close(link);
    // Resetting to 0 makes a second call, for example from the destructor after run has already
    // closed the link, do nothing.
    link = 0;
}

void LinkView::addSet(const Set& set) {
    Tracked t;
    t.set = set;
    // A new set starts unsent, not done and not failed, so applySets picks it up once t reaches
    // its time.
    tracked.push_back(t);
}

void LinkView::tick(double t, double setTimeoutSeconds) {
    // Events go first, so a "node discovered" line comes before set lines of the same turn. Sets
    // are applied before they are watched, so a set sent in this turn is already read back in the
    // same turn.
    takeEvents(t);
    applySets(t, setTimeoutSeconds);
    watchSets(t);
    watchReplay(t);
}

bool LinkView::setsFailed() const {
    // A set that was never sent, because its time came after the run stopped or it was still
    // waiting for its node, also counts, since it is not done.
    return std::any_of(tracked.begin(), tracked.end(), [](const Tracked& tr) { return tr.failed || !tr.done; });
}

std::string LinkView::tag() const { return linkName.empty() ? "" : "[" + linkName + "] "; }

void LinkView::say(double t, const std::string& text) const { sayer(t, tag() + text); }

void LinkView::takeEvents(double t) {
    orq_event e;
    // Keeps taking events until orq_next_event returns non-zero, so one turn empties everything
    // that is queued.
    while (orq_next_event(link, &e, 0) == 0) {
        switch (e.type) {
        case ORQ_EVENT_LINK_UP: say(t, "link up"); break;
        case ORQ_EVENT_LINK_DOWN: say(t, "link down"); break;
        // For discovered and lost nodes the event's value carries the node's type. For the two
        // drop events it carries a count.
        case ORQ_EVENT_NODE_DISCOVERED: say(t, nodeText(e.node, e.value) + " discovered"); break;
        case ORQ_EVENT_NODE_LOST: say(t, nodeText(e.node, e.value) + " lost: not heard for 300 s"); break;
        case ORQ_EVENT_HOLD_DROPPED:
            say(t, std::to_string(e.value) + " queued messages dropped: they waited longer than the hold");
            break;
        case ORQ_EVENT_EVENTS_LOST: say(t, std::to_string(e.value) + " events of the link lost: taken too late"); break;
        default:
            // The monitor tells the code of each of its sets where it makes
            // it, and watches no item.
            break;
        }
    }
}

void LinkView::applySets(double t, double setTimeoutSeconds) {
    for (Tracked& tr : tracked) {
        // Each set is sent at most once, and never before its atSeconds.
        if (tr.sent || t < tr.set.atSeconds) continue;
        // A failed attempt also returns true; it is marked sent and done, so watchSets skips it
        // and it is never retried.
        if (trySet(tr, t, setTimeoutSeconds)) {
            tr.sent = true;
            tr.sentAt = t;
        }
    }
}

bool LinkView::trySet(Tracked& tr, double t, double setTimeoutSeconds) {
    Set& s = tr.set;
    // A node becomes typed about a second after it is first heard; the set
    // waits for that (up to the set timeout) rather than failing with -62.
    const int typed = orq_wait_node(link, s.component, 0);
    char limit[32];
    // %g prints 10 as "10" rather than "10.000000".
    std::snprintf(limit, sizeof limit, "%g", setTimeoutSeconds);
    // Example: a set at 2 s with a 10 s timeout retries every turn until t reaches 12 s. After
    // that, -62 falls through and becomes the set's failing result.
    if (typed == ERROR_COMPONENT_NOT_SUPPORTED && t - s.atSeconds < setTimeoutSeconds) {
        // waitTold makes the waiting line appear once, not on every retry.
        if (!tr.waitTold) {
            tr.waitTold = true;
            say(t, setText(s) + ": waiting up to " + limit + " s for node " + std::to_string(s.component) +
                       " to be typed");
        }
        return false;
    }
    if (typed == ERROR_NO && !s.dataName.empty()) {
        // A name's number depends on the node's type.
        int type = -1;
        // If this read fails, type stays -1 and the lookup below finds no row, so the set fails
        // with the type's name shown.
        orq_get(link, s.component, idType, 0, &type);
        const DataNames::Row* row = DataNames::find(type, s.dataName);
        if (row == nullptr) {
            tr.failed = tr.done = true;
            say(t, setText(s) + ": a " + DataNames::typeName(type) + " has no data " + s.dataName + " (failed)");
            return true;
        }
        // The resolved number replaces the -1 from parsing, so watchSets reads back the right ID
        // and dataText shows "NAME (id)".
        s.dataID = row->id;
    }
    // orq_set is called only for a typed node. Otherwise the wait's own code stands as the result,
    // and a code other than -62 gets the plain "(failed)".
    const int result = typed == ERROR_NO ? orq_set(link, s.component, s.dataID, s.index, s.value) : typed;
    std::string text = setText(s) + " -> " + ErrorName::withCode(result);
    if (result != 0) {
        tr.failed = tr.done = true;
        text += typed == ERROR_COMPONENT_NOT_SUPPORTED
                    ? " (failed: node " + std::to_string(s.component) + " not typed within " + limit + " s)"
                    : " (failed)";
    }
    say(t, text);
    return true;
}

void LinkView::watchSets(double t) {
    for (Tracked& tr : tracked) {
        // Only sets that were sent and are still open are read, once per turn each.
        if (!tr.sent || tr.done) continue;
        const Set& s = tr.set;
        int value = 0;
        const int result = orq_get(link, s.component, s.dataID, s.index, &value);
        std::ostringstream text;
        text << "node " << s.component << " data " << dataText(s) << "[" << s.index << "]";
        // This ends the watch without counting as a failure.
        if (result == ERROR_DATATYPE_NOT_SUPPORTED) {
            // A set-only value: nothing to watch.
            tr.done = true;
            say(t, text.str() + " cannot be read back");
        } else if (result == 0 && value == s.value) {
            tr.done = true;
            char after[32];
            std::snprintf(after, sizeof after, "%.1f", t - tr.sentAt);
            text << " reported back = " << value << " (" << after << " s after the set)";
            say(t, text.str());
        } else if (t - tr.sentAt > setConfirmSeconds) {
            tr.done = tr.failed = true;
            text << " not reported back within " << setConfirmSeconds << " s (reads " << value << ", code "
                 << ErrorName::withCode(result) << ")";
            say(t, text.str());
        }
    }
}

void LinkView::watchReplay(double t) {
    orq_stats stats;
    // The end is told once. A failed statistics call leaves ended false, so a later turn tries
    // again.
    if (ended || orq_link_stats(link, &stats) != 0 || stats.ended != 1) return;
    ended = true;
    say(t, "replay ended: the capture has no more records; the values stay as they were");
}

std::vector<LinkView::Node> LinkView::discover() const {
    // The library's own list; nodes still being typed are left out, their
    // values are not readable yet. IDs are 1..255, each listed once.
    int ids[255], types[255];
    int size = 255;
    std::vector<Node> nodes;
    // If the list cannot be read, no node is returned, and section then says that none is typed.
    if (orq_nodes(link, ids, types, &size) != 0) return nodes;
    for (int i = 0; i < size; ++i) {
        // A negative type marks a node still being typed.
        if (types[i] >= 0) nodes.push_back(Node{ids[i], types[i]});
    }
    // Sorting by ID keeps the sections' node order stable from one draw to the next.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
    return nodes;
}

std::string LinkView::linkLine() const {
    orq_stats stats;
    if (orq_link_stats(link, &stats) != 0) return "link: statistics not available";
    std::ostringstream s;
    s << (stats.up ? "link up" : "link down") << ": receive errors " << stats.receiveErrors << " received messages "
      << stats.framesReceived << " received bytes " << stats.bytesReceived;
    if (ended) s << " (replay ended)";
    return s.str();
}

std::string LinkView::replaySummary(double t) const {
    // The statistics are zero-filled and the call's result is ignored, so a failed call prints
    // zeros rather than garbage.
    orq_stats stats{};
    orq_link_stats(link, &stats);
    std::ostringstream s;
    char after[32];
    std::snprintf(after, sizeof after, "%.1f", t);
    s << tag() << "replay ended after " << after << " s: " << stats.framesReceived << " frames ("
      << stats.receiveErrors << " damaged), " << stats.bytesReceived << " bytes received; nodes:";
    const std::vector<Node> nodes = discover();
    for (size_t i = 0; i < nodes.size(); ++i) {
        s << (i ? ", " : " ") << nodes[i].id << " " << DataNames::typeName(nodes[i].type);
    }
    if (nodes.empty()) s << " none";
    return s.str();
}

std::vector<std::string> LinkView::section(const char* separator) const {
    // The link's own line always comes first, even when no node is typed.
    std::vector<std::string> lines{linkLine()};
    const std::vector<Node> nodes = discover();
    if (nodes.empty()) lines.push_back("no typed node heard yet");
    for (const Node& n : nodes) lines.push_back(nodeLine(n, separator));
    return lines;
}

std::string LinkView::nodeLine(const Node& node, const char* separator) const {
    // Slot layout of the batch. For every node: 0 alive, 1 age, 2 to 4 dcm, 5 to 7 acc, 8 to 10
    // gyro, 11 to 13 compass, 14 pressure. Then type 1 adds 15 to 17 position, 18 to 20 battery,
    // 21 to 23 loop and 24 gps mode; any other type adds only 15 to 17 loop. The add calls and the
    // indices used below must change together.
    Batch b;
    b.add(idAlive);
    b.add(idAge);
    for (int i = 0; i < 3; ++i) b.add(idDcmX + i);
    for (int i = 0; i < 3; ++i) b.add(idAccX + i);
    for (int i = 0; i < 3; ++i) b.add(idGyroX + i);
    for (int i = 0; i < 3; ++i) b.add(idCompassX + i);
    b.add(idPressure);
    const bool fb = node.type == 1;
    if (fb) {
        b.add(idLongitude);
        b.add(idLatitude);
        b.add(idAltitude);
        for (int e : {fbBatteryVoltage, fbBatteryCurrent, fbBatteryUsed, fbLoopTime, fbLoopMin, fbLoopMax}) b.add(idDebug, e);
        b.add(idGpsMode);
    } else {
        for (int e : {gsLoopTime, gsLoopMin, gsLoopMax}) b.add(idDebug, e);
    }
    std::ostringstream s;
    const int type = node.type;
    s << nodeText(node.id, type);
    // When the batch read fails, only the node's label is shown, marked gone.
    if (!b.read(link, node.id)) {
        s << " (gone)";
        return s.str();
    }
    // Age is cast to unsigned before it is widened to int64_t, so a raw -1 shows as 4294967295
    // rather than as a negative age.
    s << " alive " << b[0] << " age " << inUnits(type, idAge, {static_cast<unsigned>(b[1])});
    s << separator << "dcm " << inUnits(type, idDcmX, {b[2], b[3], b[4]});
    s << separator << "acc " << inUnits(type, idAccX, {b[5], b[6], b[7]});
    s << separator << "gyro " << inUnits(type, idGyroX, {b[8], b[9], b[10]});
    s << separator << "compass " << inUnits(type, idCompassX, {b[11], b[12], b[13]});
    s << separator << "pressure " << inUnits(type, idPressure, {b[14]});
    if (fb) {
        s << separator << "position " << inUnits(type, idLongitude, {b[15]}) << " "
          << inUnits(type, idLatitude, {b[16]}) << " " << inUnits(type, idAltitude, {b[17]});
        s << separator << "battery U " << b[18] << " I " << b[19] << " used " << b[20] << " raw";
        s << separator << "loop " << b[21] << " (" << b[22] << ".." << b[23] << ") raw";
        s << separator << "gps mode " << b[24] << " " << gpsModeName(b[24]);
    } else {
        s << separator << "loop " << b[15] << " (" << b[16] << ".." << b[17] << ") raw";
    }
    return s.str();
}
