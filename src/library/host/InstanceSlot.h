#pragma once
// Where host calls on any thread find a library instance that its owner may
// replace at any time, and the promise that a replaced instance is destroyed
// only once no call still uses it.
//
// A call takes a Use (use()) for its whole duration. The slot keeps two
// counts of calls in flight and a generation that says which of them new
// calls join: a call joins the count of the generation it read, checks that
// the generation is still the same (else it leaves and tries again), then
// reads the pointer. The owner publishes the next pointer, moves the
// generation on, and waits until the count of the generation it left drops
// to zero before it destroys the previous instance. Every step is a
// sequentially consistent atomic, so a call that read the previous pointer
// joined its count before the generation moved on: the owner sees it and
// waits. Calls that come later join the other count, so a stream of them
// never keeps the owner waiting. The counts are the slot's own, so several
// slots (one per instance a host can reach) never wait on each other's calls.
//
// Measured reason: the shared pointer this replaces cost about 150
// instructions per host call (an atomic load through libstdc++'s lock pool:
// a hash and a mutex); a Use is two locked additions and three loads.
//
// Threads: use() and everything of Use on any thread at any time, without a
// lock. replace() and owned() only on the owner's thread, or under a lock the
// owner holds for them. replace() blocks while calls that found the previous
// instance are still running, so whatever they wait for must not need the
// owner's thread: the owner stops an instance (which ends every wait on it)
// before replacing it.
#include <atomic>
#include <memory>

class LibraryInstance;

class InstanceSlot {
public:
    // An instance in use by one call; empty when the slot held none.
    class Use {
    public:
        explicit Use(InstanceSlot& slot) {
            for (;;) {
                const unsigned generation = slot.generation.load();
                counted = &slot.inFlight[generation];
                counted->fetch_add(1);
                if (slot.generation.load() == generation) break;
                counted->fetch_sub(1, std::memory_order_release);
            }
            instance = slot.current.load();
        }
        ~Use() { counted->fetch_sub(1, std::memory_order_release); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        explicit operator bool() const { return instance != nullptr; }
        LibraryInstance& operator*() const { return *instance; }
        LibraryInstance* operator->() const { return instance; }

    private:
        std::atomic<long>* counted;
        LibraryInstance* instance;
    };

    // Constant-initialized: a slot of static storage is usable before any
    // constructor of the program has run.
    constexpr InstanceSlot() noexcept : current(nullptr), generation(0), inFlight{{0}, {0}} {}
    // Destroys the instance held, as replace(nullptr).
    ~InstanceSlot();
    InstanceSlot(const InstanceSlot&) = delete;
    InstanceSlot& operator=(const InstanceSlot&) = delete;

    Use use() { return Use(*this); }

    // Makes `next` (may be null) what calls find from now on, waits until no
    // call uses the instance held before, and destroys that.
    void replace(std::unique_ptr<LibraryInstance> next);
    // The instance held (owner only); null when none.
    LibraryInstance* owned() const { return current.load(std::memory_order_relaxed); }

private:
    std::atomic<LibraryInstance*> current;
    std::atomic<unsigned> generation;  // 0 or 1: the count new calls join
    std::atomic<long> inFlight[2];     // Uses alive, by the generation they joined
};
