/*
 * Runs the whole server on one io_context: it accepts connections into HttpSessions, and two
 * timers repeat work across the fleet, sampling history every History::period and draining link
 * events every eventPeriod. run() arms the accept loop and both timers before io.run(), which
 * returns on stop() or, when asked, on SIGINT or SIGTERM. room() bounds the live sessions by
 * evicting the quietest one once it has been silent long enough.
 */
#include "Server.h"

#include <algorithm>
#include <csignal>
#include <iostream>

#include <boost/asio/signal_set.hpp>

#include "Fleet.h"
#include "History.h"

namespace net = boost::asio;
using net::ip::tcp;

Server::Server(const OpenLinks& links, const Options& o)
    : io(1),
      options(o),
      files(o.webFolder),
      fleet(std::make_shared<Fleet>(links)),
      api(*fleet, files, o.api),
      acceptor(io),
      retry(io),
      sampler(io),
      drainer(io) {
    // The acceptor is opened and bound in the constructor, so a busy or invalid listen address
    // throws here, before run().
    acceptor.open(options.listen.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(options.listen);
    acceptor.listen(net::socket_base::max_listen_connections);
}

Server::~Server() = default;

tcp::endpoint Server::endpoint() const { return acceptor.local_endpoint(); }

void Server::run(bool stopOnSignals) {
    net::signal_set signals(io);
    if (stopOnSignals) {
        signals.add(SIGINT);
        signals.add(SIGTERM);
        signals.async_wait([this](boost::system::error_code ec, int) {
            if (!ec) io.stop();
        });
    }
    accept();
    // Sets the sampler's due time to now, which sampleHistory() steps forward from, so the first
    // sample is taken at once and the next one period later.
    sampler.expires_after(std::chrono::steady_clock::duration::zero());
    sampleHistory();
    drainEvents();
    io.run();
}

void Server::drainEvents() {
    fleet->drainEvents();
    drainer.expires_after(eventPeriod);
    drainer.async_wait([this](boost::system::error_code ec) {
        if (!ec) drainEvents();
    });
}

void Server::sampleHistory() {
    fleet->sampleHistory();
    // One period after this sample's due time; after a stall, one period
    // from now rather than a burst of samples of the same moment.
    const auto now = std::chrono::steady_clock::now();
    const auto next = sampler.expiry() + History::period;
    // With a 100 ms period: the sample was due at T, and a stall lasting until T+350 ms makes next
    // T+100, already past, so the next sample is set for T+450 instead of several at once.
    sampler.expires_at(next > now ? next : now + History::period);
    sampler.async_wait([this](boost::system::error_code ec) {
        if (!ec) sampleHistory();
    });
}

void Server::stop() { io.stop(); }

bool Server::room() {
    // Expired weak pointers are dropped first, so every lock() below gives a live session.
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [](const std::weak_ptr<HttpSession>& s) { return s.expired(); }),
                   sessions.end());
    if (sessions.size() < static_cast<size_t>(options.maxConnections)) return true;
    const auto quietest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        return a.lock()->quietSince() < b.lock()->quietSince();
    });
    const std::shared_ptr<HttpSession> victim = quietest->lock();
    // Even the quietest session is still within silentLimit, so the new connection is refused
    // instead.
    if (HttpSession::Clock::now() - victim->quietSince() < options.silentLimit) return false;
    victim->evict();
    sessions.erase(quietest);
    return true;
}

void Server::accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            std::cerr << "orq-server: accept failed: " << ec.message() << std::endl;
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](boost::system::error_code e) {
                if (!e) accept();
            });
            return;
        }
        auto session = std::make_shared<HttpSession>(std::move(socket), api, fleet,
                                                     HttpSession::Limits{options.requestTimeout, options.maxStreamClients});
        if (room()) {
            sessions.push_back(session);
            session->start();
        } else {
            session->refuse();
        }
        // Re-armed after each accepted connection, whether that session was admitted or refused.
        accept();
    });
}
