#pragma once
// The name of the link a thread works for, which every diagnostic line that
// thread logs begins with ("[radio2] [UartSerial] error while open"). A thread
// without one (the default link's, the host's outside a named link's calls)
// logs its lines unchanged.
//
// A host call on a named link sets the name for its duration; a thread the
// library starts while a name is set carries it for its whole life
// (inherit()), so the link's I/O and main-loop threads, started within the
// open, log under it without every object on the way knowing the name.
//
// Threads: each thread has its own name; current() and the scopes on any
// thread, no lock. The text must outlive every thread that carries it: it is
// the link's own, and the link joins its threads before it goes.
#include <utility>

namespace ORQ {

class LogScope {
public:
    // Sets `name` (null or "": none) for this thread until the scope ends,
    // then restores the name before it.
    explicit LogScope(const char* name);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

    // The name of this thread's link, or null.
    static const char* current();

    // f wrapped to run under the name current now, for a thread being started.
    template <class F>
    static auto inherit(F f) {
        return [name = current(), f = std::move(f)]() mutable {
            const LogScope scope(name);
            f();
        };
    }

private:
    const char* const previous;
};

}  // namespace ORQ
