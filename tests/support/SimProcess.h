#pragma once
// orq-sim run as a child process: the devices at the far end of one link, as
// a user starts them beside the host. Its first line names the connection
// string the library takes; stopped with SIGTERM, it writes a summary that
// counts the sets it applied per data type, which is how a test sees from the
// device's side what reached it. kill() is the device unplugged: the process
// ends at once and its end of the line closes with it.
//
// The child inherits no descriptor but its standard streams (its output is a
// pipe to this object), so closing a line in the test process is never held
// open by a simulator. One thread at a time per instance.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ORQ {
namespace test {

class SimProcess {
public:
    // Runs `program` (the orq-sim of the build) with `arguments` and waits
    // for its "serving on" line; throws std::runtime_error when it does not
    // come within a generous deadline.
    SimProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Kills the child if it still runs.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // What the library opens to reach these devices (a pty's path, tcp://...).
    const std::string& connection() const;
    // SIGTERM, then everything it wrote until it ended. Without its summary
    // (it had died, or did not end within the deadline and is killed) the
    // text ends with a line that says how it ended.
    std::string stop();
    // SIGKILL: the device is gone at once.
    void kill();

    // Sets of `dataType` the devices applied, as orq-sim's summary in
    // `output` says (0 when it names none), or -1 without a summary.
    static int setsIn(const std::string& output, int dataType);

private:
    // Reads the child's output until `done` holds for it or the deadline.
    bool readUntil(bool (*done)(const std::string&), std::chrono::milliseconds limit);
    // Waits for the child; its wait status.
    int reap();

    pid_t child;
    int output;
    std::string text;
    std::string line;
};

}  // namespace test
}  // namespace ORQ
