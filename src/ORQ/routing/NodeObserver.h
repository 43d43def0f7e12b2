#pragma once
// What the world model tells its owner about the nodes it lists: a component
// was linked into the list (a new sender's placeholder, or the typed model
// that replaces one) or unlinked from it for its age (it fell silent). A
// retired placeholder going away is neither: its model was linked before.
//
// Threads: called on the thread that changed the list (the receive path links,
// the main loop unlinks), with the world-model lock held: an observer only
// notes what happened and returns; it must not wait, log, or call back into
// the world model. The component is alive for the call, its data lock is not
// held; its ID, type and class may be read.
namespace ORQ {

class Component;

class NodeObserver {
public:
    virtual void nodeLinked(const Component& c) = 0;
    virtual void nodeAgedOut(const Component& c) = 0;

protected:
    ~NodeObserver() = default;
};

}  // namespace ORQ
