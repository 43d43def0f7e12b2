/*
 * Spawns the simulator with its standard output on a pipe and appends everything read from it to
 * `text`. The constructor reads until the "serving on" line and keeps the word after it as the
 * connection. stop() sends SIGTERM and reads on until the summary line, while kill() and the
 * destructor end the child at once. Every path that ends the child goes through reap(), which
 * clears `child` so later calls do nothing.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ORQ {
namespace test {

namespace {

const std::chrono::milliseconds deadline(20000);
const char servingOn[] = "orq-sim: serving on ";
const char summary[] = "orq-sim: sent ";

// A marker counts only once its whole line has arrived, so a read that ends mid-line is not
// enough.
bool hasServingLine(const std::string& text) {
    const std::size_t at = text.find(servingOn);
    return at != std::string::npos && text.find('\n', at) != std::string::npos;
}

bool hasSummary(const std::string& text) {
    const std::size_t at = text.find(summary);
    return at != std::string::npos && text.find('\n', at) != std::string::npos;
}

}  // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& arguments)
    : child(-1), output(-1) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Closes every inherited descriptor above stderr in the child; the dup2 copy on stdout does
    // not carry O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output = pipeFds[0];
    if (spawned != 0) {
        child = -1;
        ::close(output);
        throw std::runtime_error("cannot run " + program);
    }
    if (!readUntil(hasServingLine, deadline)) {
        kill();
        ::close(output);
        throw std::runtime_error(program + " did not start: " + text);
    }
    const std::size_t begin = text.find(servingOn) + sizeof servingOn - 1;
    line = text.substr(begin, text.find_first_of(" \n", begin) - begin);
}

SimProcess::~SimProcess() {
    kill();
    ::close(output);
}

const std::string& SimProcess::connection() const {
    return line;
}

std::string SimProcess::stop() {
    if (child <= 0) return "";
    ::kill(child, SIGTERM);
    const bool ended = readUntil(hasSummary, deadline);
    if (ended) {
        reap();
        return text;
    }
    ::kill(child, SIGKILL);
    // Reached only after SIGKILL, so the status normally reports a signal.
    const int status = reap();
    const bool bySignal = WIFSIGNALED(status);
    return text + "\n(no summary: ended by " + (bySignal ? "signal " : "exit status ") +
           std::to_string(bySignal ? WTERMSIG(status) : WEXITSTATUS(status)) + ")\n";
}

void SimProcess::kill() {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    reap();
}

int SimProcess::reap() {
    int status = 0;
    ::waitpid(child, &status, 0);
    child = -1;
    return status;
}

// A poll timeout or interruption just loops and recomputes the time left; a read of zero or less
// means the child closed its output, so the text is checked one last time.
bool SimProcess::readUntil(bool (*done)(const std::string&), std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(output, chunk, sizeof chunk);
        if (n <= 0) return done(text);
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Looks for the key only after the summary starts; from "sets of type 3: 12", std::stoi reads 12
// and stops at the first non-digit.
int SimProcess::setsIn(const std::string& output, int dataType) {
    const std::size_t at = output.find(summary);
    if (at == std::string::npos) return -1;
    const std::string key = " sets of type " + std::to_string(dataType) + ": ";
    const std::size_t found = output.find(key, at);
    return found == std::string::npos ? 0 : std::stoi(output.substr(found + key.size()));
}

}  // namespace test
}  // namespace ORQ
