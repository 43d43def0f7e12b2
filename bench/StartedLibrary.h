#pragma once
// The library started as a host starts it (init on a pseudo-terminal), with
// flight boards 1 to `boards` mirrored: the benchmark plays them on the pty's
// master end (a report, then the type reply), and the constructor returns once
// the host's getData finds each. So the host's calls measured on it go through
// the exported entries and the current start, as a host's do. deinit when it
// goes. The library's threads run meanwhile; the line stays quiet, and the
// library's own lines go to /dev/null while it lives.
//
// One at a time per process (it is the current start); construct and destroy
// on one thread.
#include <stdexcept>

#include "BenchSupport.h"

namespace bench {

class StartedLibrary {
public:
    static const int hostID = 255;
    static const int boards = 8;

    // Throws std::runtime_error when the pty, the start or a board fails.
    StartedLibrary();
    ~StartedLibrary();
    StartedLibrary(const StartedLibrary&) = delete;
    StartedLibrary& operator=(const StartedLibrary&) = delete;

private:
    QuietStdout quiet;
    int master;
};

}  // namespace bench
