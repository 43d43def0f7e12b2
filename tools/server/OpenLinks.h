#pragma once
// The links orq-server serves, each opened with orq_open under its name, so
// that every one of them, the first included, is isolated from the others and
// from the library's default link, and closed (orq_close) when this is
// destroyed. Keeps for each its name, the connection string it was opened
// with and its Vehicle, in the order they were opened.
//
// Filled on the main thread before the server starts and not changed while
// it runs, so the server's I/O thread reads it without a lock.
#include <memory>
#include <string>
#include <vector>

#include "Vehicle.h"

class OpenLinks {
public:
    struct Link {
        std::string name;
        std::string connection;
        std::unique_ptr<Vehicle> vehicle;   // by pointer: hubs keep a reference to it
    };

    explicit OpenLinks(int ownID);
    ~OpenLinks();
    OpenLinks(const OpenLinks&) = delete;
    OpenLinks& operator=(const OpenLinks&) = delete;

    // A name as orq_open takes it (1 to ORQ_NAME_MAX characters of A-Z a-z
    // 0-9 . _ -), but for "." and "..", which a browser would take for steps
    // of the path and never send as a link's name.
    static bool validName(const std::string& name);

    // Opens connection under name: orq_open's code.
    int open(const std::string& name, const std::string& connection);
    const std::vector<Link>& all() const { return links; }

private:
    int own;
    std::vector<Link> links;
};
