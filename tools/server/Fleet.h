#pragma once
// Every link the server serves, each with its Hub, in the order they were
// opened: the first is the one the paths without a link's name serve
// (/api/nodes, /api/stream, ...). Counts the stream clients of all links
// together, as their limit is one for the server.
//
// Used from the server's one I/O thread only; no lock. Sessions hold it by
// shared pointer, as they do each Hub.
#include <memory>
#include <string>
#include <vector>

class Hub;
class OpenLinks;

class Fleet {
public:
    // One Hub for each link of links (at least one), which must outlive it.
    explicit Fleet(const OpenLinks& links);

    const std::vector<std::shared_ptr<Hub>>& hubs() const { return all; }
    const std::shared_ptr<Hub>& first() const { return all.front(); }
    // The link of that exact name; null when none.
    std::shared_ptr<Hub> find(const std::string& name) const;
    int streamClients() const;

    void sampleHistory();
    void drainEvents();

private:
    std::vector<std::shared_ptr<Hub>> all;
};
