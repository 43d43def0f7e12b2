/*
 * Opens named library links, keeps each one that opened with its Vehicle, and closes every kept
 * handle when destroyed.
 */
#include "OpenLinks.h"

OpenLinks::OpenLinks(int ownID) : own(ownID) {}

OpenLinks::~OpenLinks() {
    for (const Link& link : links) orq_close(link.vehicle->handle());
}

bool OpenLinks::validName(const std::string& name) {
    if (name.empty() || name.size() > ORQ_NAME_MAX || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

int OpenLinks::open(const std::string& name, const std::string& connection) {
    orq_link handle = 0;
    const int code = orq_open(connection.c_str(), own, name.c_str(), &handle);
    // A failed open keeps nothing, so the destructor closes only handles that orq_open returned
    // with ERROR_NO.
    if (code == ERROR_NO) links.push_back(Link{name, connection, std::unique_ptr<Vehicle>(new Vehicle(handle, own))});
    return code;
}
