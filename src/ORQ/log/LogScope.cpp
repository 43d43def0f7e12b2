/*
 * Each thread's link name lives in one thread-local pointer; scopes save and restore it, so they
 * nest.
 */
#include "log/LogScope.h"

namespace ORQ {

namespace {

thread_local const char* linkName = nullptr;

}  // namespace

LogScope::LogScope(const char* name) : previous(linkName) {
    linkName = name != nullptr && *name != '\0' ? name : nullptr;
}

LogScope::~LogScope() { linkName = previous; }

const char* LogScope::current() { return linkName; }

}  // namespace ORQ
