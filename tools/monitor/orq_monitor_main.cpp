// orq-monitor: watches the nodes on one or several links through liborq.so.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DataNames.h"
#include "Monitor.h"

namespace {

// Written only by onSignal and polled by Monitor::run on each turn of its loop.
volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// Exit code of a bad command line.
const int badArgument = 2;

bool parseInt(const std::string& s, int& v) {
    try {
        std::size_t used = 0;
        v = std::stoi(s, &used);
        // The whole text must be consumed: "12x" fails, while " 12" passes because stoi skips
        // leading whitespace. Out-of-range values throw and give false.
        return used == s.size();
    } catch (const std::exception&) {
        return false;
    }
}

// [LINK:]COMP:DATAID:INDEX:VALUE[@SECONDS]; DATAID a number or a DataIds.def
// name of either device. "" when it parses, else why not.
std::string parseSet(const std::string& text, LinkView::Set& set) {
    const std::string form = "[LINK:]COMP:DATAID:INDEX:VALUE[@SECONDS]";
    std::string body = text;
    // The time is split off at the first '@' before the colons are counted, so a time never
    // becomes a part.
    const size_t at = body.find('@');
    if (at != std::string::npos) {
        try {
            std::size_t used = 0;
            set.atSeconds = std::stod(body.substr(at + 1), &used);
            // "2.5" is accepted; "2.5s" fails because not every character was used, and negative
            // times are rejected.
            if (used != body.size() - at - 1 || set.atSeconds < 0) return "bad time after @ in " + text;
        } catch (const std::exception&) {
            return "bad time after @ in " + text;
        }
        body.resize(at);
    }
    std::vector<std::string> parts;
    // Splits at every colon and keeps the text after the last one, so "a:1:2:3:4" gives five
    // parts.
    for (size_t start = 0;;) {
        const size_t colon = body.find(':', start);
        parts.push_back(body.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Only a five-part text names a link, and its first part is taken as the link name.
    if (parts.size() == 5) {
        set.link = parts[0];
        parts.erase(parts.begin());
    }
    if (parts.size() != 4) return "expected " + form + ", got " + text;
    if (!parseInt(parts[0], set.component) || !parseInt(parts[2], set.index) || !parseInt(parts[3], set.value)) {
        return "expected " + form + " with whole numbers, got " + text;
    }
    if (!parseInt(parts[1], set.dataID)) {
        // A name is accepted if either device type lists it. Whether the node at hand has it is
        // checked only when the set is applied.
        if (DataNames::find(1, parts[1]) == nullptr && DataNames::find(0, parts[1]) == nullptr) {
            return "no data ID named " + parts[1] + " (see DataIds.def)";
        }
        set.dataName = parts[1];
        set.dataID = -1;  // the number follows from the node's type once it is typed
    }
    return "";
}

// A link's name as the library takes it: 1 to ORQ_NAME_MAX of A-Z a-z 0-9 . _ -
bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The name of NAME=REST, or "" when the text before the first '=' cannot be
// one (a connection string or path has a ':' or '/' first); *rest is the rest.
std::string namePart(const std::string& text, std::string* rest) {
    const size_t equals = text.find('=');
    // A leading '=' yields no name, and *rest is left untouched whenever "" is returned.
    if (equals == std::string::npos || equals == 0) return "";
    const std::string name = text.substr(0, equals);
    if (!std::all_of(name.begin(), name.end(), isNameCharacter)) return "";
    *rest = text.substr(equals + 1);
    return name;
}

// The links of the CONNECTION arguments ([NAME=]CONNECTION); "" when they
// parse, else why not. Several links are all named: the unnamed ones after
// their place, link1, link2 ...
std::string parseLinks(const std::vector<std::string>& texts, std::vector<Monitor::Link>& links) {
    for (const std::string& text : texts) {
        Monitor::Link link;
        link.name = namePart(text, &link.connection);
        // Without a name, the whole text is the connection.
        if (link.name.empty()) link.connection = text;
        if (link.name.size() > ORQ_NAME_MAX) {
            return "link name " + link.name + " is longer than " + std::to_string(ORQ_NAME_MAX) + " characters";
        }
        if (link.connection.empty()) return "no connection in " + text;
        links.push_back(link);
    }
    // The count is checked after every text parsed.
    if (links.size() > ORQ_LINKS_MAX) return "at most " + std::to_string(ORQ_LINKS_MAX) + " links";
    // Automatic names are given only when there are several links, so a single unnamed link stays
    // unnamed. With "a=X" and "Y", Y becomes link2.
    for (size_t i = 0; links.size() > 1 && i < links.size(); ++i) {
        if (links[i].name.empty()) links[i].name = "link" + std::to_string(i + 1);
    }
    for (size_t i = 0; i < links.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // This also catches an explicit name that clashes with an automatic one, such as
            // "link2=X" given before a second, unnamed link.
            if (!links[i].name.empty() && links[i].name == links[j].name) {
                return "two links named " + links[i].name + " (" + links[j].connection + " and " + links[i].connection +
                       "; unnamed links of several are named link1, link2 ... by their place)";
            }
        }
    }
    return "";
}

Monitor::Link* linkNamed(std::vector<Monitor::Link>& links, const std::string& name) {
    for (Monitor::Link& link : links) {
        // An empty name never matches, even against an unnamed link.
        if (!name.empty() && link.name == name) return &link;
    }
    return nullptr;
}

// Each --capture [LINK=]PATH onto its link: LINK= names one of the links, else
// the whole text is the path of the only link. "" when they fit, else why not.
std::string placeCaptures(const std::vector<std::string>& texts, std::vector<Monitor::Link>& links) {
    for (const std::string& text : texts) {
        std::string path;
        Monitor::Link* link = linkNamed(links, namePart(text, &path));
        if (link == nullptr) {
            if (links.size() > 1) return "--capture " + text + " names no link; with several links give LINK=PATH";
            // With one link, a prefix that names no link is kept as part of the path: "gs=cap"
            // becomes the path "gs=cap".
            link = &links[0];
            path = text;
        }
        if (path.empty()) return "no path in --capture " + text;
        // Each link takes at most one capture file.
        if (!link->capturePath.empty()) return "two captures for the link " + link->connection;
        link->capturePath = path;
    }
    return "";
}

// "" when every set names one of the links, or none while there is one link.
std::string checkSetLinks(const std::vector<LinkView::Set>& sets, std::vector<Monitor::Link>& links) {
    for (const LinkView::Set& set : sets) {
        // An unnamed set is only allowed when there is exactly one link.
        if (set.link.empty() && links.size() > 1) {
            return "with several links each --set names its link: LINK:COMP:DATAID:INDEX:VALUE[@S]";
        }
        if (!set.link.empty() && linkNamed(links, set.link) == nullptr) return "no link named " + set.link;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Monitor::Options options;
    std::vector<std::string> linkTexts, setTexts, captureTexts;

    CLI::App app("Watches the nodes on one or several links through liborq.so: their values, each link's "
                 "statistics, and sets.",
                 "orq-monitor");
    app.set_version_flag("--version", std::string("orq-monitor ") + ORQ_VERSION);
    // CLI::Range keeps the ID in 1 to 255, the range that the "& 0xFF" displays show whole.
    app.add_option("--id", options.ownID, "the library's own ID on every line (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 255));
    app.add_option("--duration", options.durationSeconds, "stop after S seconds (default: run until Ctrl-C)")
        ->type_name("S")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--capture", captureTexts,
                   "record a link's traffic, from right after it opens, into the capture file PATH (see orq-dump, "
                   "orq-plot); with several links LINK= names the link, once per link")
        ->type_name("[LINK=]PATH")
        ->allow_extra_args(false);
    app.add_option("--set", setTexts,
                   "set a value on a node, optionally S seconds after the start, once the node is typed, and "
                   "watch the node report it back; DATAID is a number or a name from DataIds.def (GPS_MODE); "
                   "with several links LINK: names the link")
        ->type_name("[LINK:]COMP:DATAID:INDEX:VALUE[@S]")
        ->allow_extra_args(false);
    app.add_option("--set-timeout", options.setTimeoutSeconds,
                   "how long a --set waits for its node to be typed (default 10); then it fails with -62 "
                   "ERROR_COMPONENT_NOT_SUPPORTED and the exit code is 3")
        ->type_name("S")
        ->check(CLI::NonNegativeNumber);
    app.add_option("CONNECTION", linkTexts,
                   "one or more links, each a serial device path, serial://PATH[:BAUD], tcp://HOST:PORT, "
                   "tcpin://HOST:PORT, udpin://HOST:PORT, udpout://HOST:PORT or replay://PATH[?speed=N] (see README, "
                   "Links), optionally named NAME=CONNECTION (1 to 31 of A-Z a-z 0-9 . _ -); several links are shown "
                   "one section each, the unnamed ones named link1, link2 ... by their place; when every link is a "
                   "replay the monitor ends with a summary once all have ended")
        ->type_name("[NAME=]CONNECTION")
        ->required();
    app.footer(
        "exit code: 0; 1 when a link did not start or its capture file could not be made;\n"
        "2 for a bad argument; 3 when a set failed or was not reported back");
    try {
        // Errors found after CLI11 has parsed are thrown as its own ValidationError, so they print
        // and exit in the same way as its built-in errors.
        app.parse(argc, argv);
        // Links are parsed first because captures and sets are then checked against their names.
        std::string error = parseLinks(linkTexts, options.links);
        if (!error.empty()) throw CLI::ValidationError("CONNECTION", error);
        error = placeCaptures(captureTexts, options.links);
        if (!error.empty()) throw CLI::ValidationError("--capture", error);
        for (const std::string& text : setTexts) {
            LinkView::Set set;
            error = parseSet(text, set);
            if (!error.empty()) throw CLI::ValidationError("--set", error);
            options.sets.push_back(set);
        }
        error = checkSetLinks(options.sets, options.links);
        if (!error.empty()) throw CLI::ValidationError("--set", error);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // app.exit returns 0 for --help and --version; every other parse error becomes exit code
        // 2.
        return code == 0 ? 0 : badArgument;
    }

    // The structure is zeroed, so no flags and an empty mask are set; the handler does nothing but
    // raise the stop flag.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Monitor monitor(options);
    // The flag is passed by reference, so a signal that arrives during the run stops the loop on
    // its next turn.
    return monitor.run(stopRequested);
}
