#pragma once
// Paces the type requests of all placeholders of one manager, in manager
// time: every request spends 5 ms of credit, the credit grows with the time
// that passes between ticks and holds at most 8 requests' worth. So in any
// span of T ms at most 8 + T / 5 requests leave, however often the loop is
// woken: a burst of replies runs the loop once per reply, and a per-tick
// allowance would then let a request out on every wake-up. Requests are also
// held back while the send queue is half full, so that a burst of new senders
// never takes the queue's room from the host's sets.
//
// Placeholders are served first come, first served: a placeholder whose
// request is due takes a ticket, and tickets are let through in the order
// they were taken, so no placeholder waits behind others forever whatever its
// place in the component list.
//
// Threads: the main-loop thread only (the manager's tick and the type
// clients' run()); no lock.
#include <cstdint>

namespace ORQ {

class TypeRequestPacer {
public:
    static constexpr uint32_t msPerRequest = 5;
    static constexpr uint32_t maxCredit = 8;  // requests' worth of credit at most

    TypeRequestPacer();

    // Start of a tick that comes timeDiff ms after the last one, with `queued`
    // messages in the send queue of at most `capacity`: adds the credit of
    // that time and opens as many turns as credit and queue room allow.
    void tick(uint16_t timeDiff, unsigned queued, unsigned capacity);
    // A place in the line, for a placeholder whose request has become due.
    uint32_t takeTicket();
    // True when the holder of `ticket` may send its request now. A ticket let
    // through stays let through until its holder takes a new one, so a
    // request that the queue refused is tried again on the next tick.
    bool mayAsk(uint32_t ticket) const;
    // A request was sent: spends its credit.
    void asked();

private:
    uint32_t issued;    // tickets taken so far (the next ticket's number)
    uint32_t admitted;  // tickets below this number have their turn
    uint32_t creditMs;  // at most maxCredit * msPerRequest
};

}  // namespace ORQ
