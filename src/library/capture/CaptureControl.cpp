#include "capture/CaptureControl.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "link/ConnectionString.h"
#include "log/LogLine.h"

namespace ORQ {

namespace {

// The files each switch of the process replays and records, for the others
// to keep off. Plain data in static storage with a lock that needs no
// destruction: a switch may publish while the process exits. One entry per
// switch alive (the default link's, one per open link, and the odd test's);
// a switch beyond that many is not published.
struct Published {
    const CaptureControl* by;
    CaptureFile::Identity replayed;
    CaptureFile::Identity recorded;
};
constexpr std::size_t publishedMax = 128;
std::mutex registryMutex;
Published registry[publishedMax];

// The entry of `by`, made when `make`; null when there is none. registryMutex held.
Published* entryOf(const CaptureControl* by, bool make) {
    Published* free = nullptr;
    for (Published& p : registry) {
        if (p.by == by) return &p;
        if (p.by == nullptr && free == nullptr) free = &p;
    }
    if (!make || free == nullptr) return nullptr;
    *free = Published{by, {}, {}};
    return free;
}

}  // namespace

CaptureControl& CaptureControl::process() {
    // Built in static storage and never destroyed (it owns no memory while
    // no capture runs, so unloading the library leaks nothing).
    alignas(CaptureControl) static unsigned char storage[sizeof(CaptureControl)];
    static CaptureControl* const control = new (storage) CaptureControl(true);
    return *control;
}

CaptureControl::CaptureControl() : CaptureControl(false) {}

CaptureControl::CaptureControl(bool environment)
    : takesEnvironment(environment), linkRunning(false), armedByHost(false), ownID(0), connection(), recording(false) {}

CaptureControl::~CaptureControl() {
    stop();
    std::lock_guard<std::mutex> lock(registryMutex);
    if (Published* p = entryOf(this, false)) *p = Published{};
}

void CaptureControl::publish() {
    CaptureFile::Identity recorded;
    {
        std::lock_guard<std::mutex> w(writerMutex);
        if (writer) recorded = writer->file();
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    if (Published* p = entryOf(this, replayedFile.known || recorded.known)) {
        p->replayed = replayedFile;
        p->recorded = recorded;
    }
}

std::vector<char> CaptureControl::expandPath(const char* path, std::time_t t) {
    std::tm tm;
    localtime_r(&t, &tm);
    char stamp[32];
    const std::size_t stampSize = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::vector<char> out;
    for (const char* p = path; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 't') {
            out.insert(out.end(), stamp, stamp + stampSize);
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    out.push_back('\0');
    return out;
}

bool CaptureControl::refusedAsInUse(const CaptureWriter& w) const {
    bool replayed = replayedFile.sameAs(w.file());
    bool recordedElsewhere = false;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (const Published& p : registry) {
            if (p.by == nullptr || p.by == this) continue;
            replayed = replayed || p.replayed.sameAs(w.file());
            recordedElsewhere = recordedElsewhere || p.recorded.sameAs(w.file());
        }
    }
    if (replayed) {
        logLine("[Capture] refused: ", w.path(), " is the file being replayed");
    } else if (recordedElsewhere) {
        logLine("[Capture] refused: ", w.path(), " is recorded by another link");
    }
    return replayed || recordedElsewhere;
}

bool CaptureControl::start(const char* path) {
    if (path == nullptr) path = "";
    std::lock_guard<std::mutex> lock(controlMutex);
    CaptureFile::Reason why;
    std::shared_ptr<CaptureWriter> next(CaptureWriter::create(path, CaptureWriter::defaultRingSize, &why));
    if (!next) {
        logLine("[DLL] capture: cannot create \"", path, "\": ", why.text);
        return false;
    }
    if (refusedAsInUse(*next)) return false;
    std::shared_ptr<CaptureWriter> current;
    {
        std::lock_guard<std::mutex> w(writerMutex);
        current = writer;
    }
    if (current && current->file().sameAs(next->file())) {
        // The same file again: a capture waiting for the link goes on waiting
        // in it; a running one ends before its file is begun anew.
        if (!current->started()) {
            logLine("[DLL] capture to \"", path, "\"");
            armedByHost = true;
            return true;
        }
        replace(nullptr);
    }
    if (linkRunning && !next->start(ownID, connection)) {
        logLine("[DLL] capture: cannot write \"", path, "\"");
        return false;
    }
    logLine("[DLL] capture to \"", path, "\"");
    replace(std::move(next));
    armedByHost = true;
    return true;
}

void CaptureControl::stop() {
    std::lock_guard<std::mutex> lock(controlMutex);
    replace(nullptr);
}

bool CaptureControl::linkStarting(uint8_t id, const char* conn) {
    std::lock_guard<std::mutex> lock(controlMutex);
    ownID = id;
    std::snprintf(connection, sizeof connection, "%s", conn ? conn : "");
    const ConnectionString target = ConnectionString::parse(conn);
    const char* replayPath = target.kind() == ConnectionString::Replay ? target.target() : nullptr;
    std::shared_ptr<CaptureWriter> fromEnvironment;
    if (const char* pattern = takesEnvironment ? std::getenv("ORQ_CAPTURE") : nullptr) {
        if (*pattern != '\0') {
            const std::vector<char> path = expandPath(pattern, std::time(nullptr));
            CaptureFile::Reason why;
            fromEnvironment = CaptureWriter::create(path.data(), CaptureWriter::defaultRingSize, &why);
            if (!fromEnvironment) logLine("[DLL] capture: cannot create \"", path.data(), "\": ", why.text);
        }
    }
    std::shared_ptr<CaptureWriter> armed;
    {
        std::lock_guard<std::mutex> w(writerMutex);
        armed = writer;
    }
    // Looked at once the capture's file exists: a capture that created the
    // replay's path would otherwise be read back by the replay.
    replayedFile = CaptureFile::identityOf(replayPath);
    const std::shared_ptr<CaptureWriter>& chosen = fromEnvironment ? fromEnvironment : armed;
    if (chosen && !chosen->started() && refusedAsInUse(*chosen)) {
        // Nothing starts: the armed capture goes on waiting, untouched.
        replayedFile = CaptureFile::Identity();
        return false;
    }
    linkRunning = true;
    publish();
    if (fromEnvironment) {
        if (fromEnvironment->start(ownID, connection)) {
            logLine("[DLL] capture to \"", fromEnvironment->path(), "\"");
            replace(std::move(fromEnvironment));
            armedByHost = false;
            return true;
        }
        logLine("[DLL] capture: cannot write \"", fromEnvironment->path(), "\"");
    }
    if (armed && !armed->started() && !armed->start(ownID, connection)) {
        logLine("[DLL] capture: cannot write \"", armed->path(), "\"");
        replace(nullptr);
    }
    return true;
}

void CaptureControl::linkFailed() {
    std::lock_guard<std::mutex> lock(controlMutex);
    linkRunning = false;
    replayedFile = CaptureFile::Identity();
    std::shared_ptr<CaptureWriter> current;
    {
        std::lock_guard<std::mutex> w(writerMutex);
        current = writer;
    }
    const std::vector<char> path = CaptureFormat::textOf(current ? current->path() : "");
    replace(nullptr);
    // Closed first (it holds the capture of the failed start): the one that
    // waits empties it when the next start begins.
    if (current && armedByHost) replace(std::shared_ptr<CaptureWriter>(CaptureWriter::create(path.data())));
}

void CaptureControl::linkStopped() {
    std::lock_guard<std::mutex> lock(controlMutex);
    linkRunning = false;
    replayedFile = CaptureFile::Identity();
    replace(nullptr);
}

void CaptureControl::record(CaptureWriter::Direction direction, const uint8_t* bytes, std::size_t n) {
    if (!recording.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(writerMutex);
    if (writer) writer->record(direction, bytes, n);
}

void CaptureControl::replace(std::shared_ptr<CaptureWriter> next) {
    std::shared_ptr<CaptureWriter> previous;
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        previous = std::move(writer);
        writer = std::move(next);
        recording.store(writer != nullptr, std::memory_order_release);
    }
    publish();
    // Writes out what the replaced capture still holds; the link no longer reaches it.
    if (previous) previous->stop();
}

}  // namespace ORQ
