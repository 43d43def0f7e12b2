/*
 * Builds one Hub for each opened link, in the links' order. It spreads the server's timer work
 * (history samples, event draining) over every hub and sums their stream clients; finding a hub by
 * name is a linear scan.
 */
#include "Fleet.h"

#include <stdexcept>

#include "Hub.h"
#include "OpenLinks.h"

Fleet::Fleet(const OpenLinks& links) {
    // Refusing an empty list keeps first() valid, since it reads all.front().
    if (links.all().empty()) throw std::invalid_argument("no link to serve");
    for (const OpenLinks::Link& link : links.all()) {
        all.push_back(std::make_shared<Hub>(link.name, link.connection, *link.vehicle));
    }
}

std::shared_ptr<Hub> Fleet::find(const std::string& name) const {
    for (const std::shared_ptr<Hub>& hub : all) {
        if (hub->name() == name) return hub;
    }
    return nullptr;
}

int Fleet::streamClients() const {
    int count = 0;
    for (const std::shared_ptr<Hub>& hub : all) count += hub->streamClients;
    return count;
}

void Fleet::sampleHistory() {
    for (const std::shared_ptr<Hub>& hub : all) hub->sampleHistory();
}

void Fleet::drainEvents() {
    for (const std::shared_ptr<Hub>& hub : all) hub->drainEvents();
}
