/*
 * Opens a capture file, checks its header and then hands out records one at a time. The records
 * come straight from one fixed buffer that fill() refills. next(View&) parses each record head,
 * makes sure the whole record is buffered, verifies its kind and check, and then advances `at` and
 * `offset`. next(Record&) wraps it with a copy. The first stop is recorded in endState, and every
 * later next() returns false.
 */
#include "capture/CaptureReader.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "capture/CaptureFile.h"

namespace ORQ {

CaptureReader::CaptureReader(const char* path)
    : fd(-1), at(0), held(0), fileEnded(false), endState(End::NOT_YET), notRegular(false), message(), offset(0) {
    CaptureFile::Reason why;
    const CaptureFile::Outcome opened = CaptureFile::openForReading(path, fd, why);
    if (opened != CaptureFile::OPENED) {
        // The message gets the path, or an empty string when the path is null.
        notRegular = opened == CaptureFile::NOT_REGULAR;
        refuse("cannot open %s: %s", path ? path : "", why.text);
        return;
    }
    buffer.resize(readBlock);
    const std::size_t got = fill(CaptureFormat::headerFixedSize);
    const uint8_t* fixed = &buffer[at];
    // Magic is tested first, so a short or foreign file is reported as not a capture rather than
    // as corrupt.
    if (got < sizeof CaptureFormat::magic || std::memcmp(fixed, CaptureFormat::magic, sizeof CaptureFormat::magic) != 0) {
        refuse("not a capture file (bad magic number)");
        return;
    }
    if (got < CaptureFormat::headerFixedSize) {
        refuse("corrupt header: the file ends inside it");
        return;
    }
    head.version = CaptureFormat::get16(fixed + 8);
    // A newer version is refused outright; version 0 fails the consistency test below.
    if (head.version > CaptureFormat::version) {
        refuse("capture format version %u is newer than this reader (version %u)", unsigned(head.version),
               unsigned(CaptureFormat::version));
        return;
    }
    const std::size_t connectionSize = CaptureFormat::get16(fixed + 22);
    const std::size_t headerSize = CaptureFormat::get16(fixed + 10);
    // The header length must match its parts: a 10-byte connection gives 24 + 10 + 4 = 38.
    if (head.version == 0 || connectionSize > CaptureFormat::maxConnectionSize ||
        headerSize != CaptureFormat::headerFixedSize + connectionSize + CaptureFormat::checkSize) {
        refuse("corrupt header: inconsistent version or lengths");
        return;
    }
    if (fill(headerSize) < headerSize) {
        refuse("corrupt header: the file ends inside it");
        return;
    }
    // fill may move unread bytes to the front, so pointers into the buffer are taken again after
    // it.
    const uint8_t* all = &buffer[at];
    const std::size_t body = headerSize - CaptureFormat::checkSize;
    if (CaptureFormat::crc32(all, body) != CaptureFormat::get32(all + body)) {
        refuse("corrupt header: check mismatch");
        return;
    }
    head.startMicros = static_cast<int64_t>(CaptureFormat::get64(all + 12));
    head.ownID = all[20];
    const char* text = reinterpret_cast<const char*>(all + CaptureFormat::headerFixedSize);
    // The connection is stored without a terminator in the file, so one is appended here.
    head.connection.assign(text, text + connectionSize);
    head.connection.push_back('\0');
    // The first record starts right after the header, and offset counts from the file's start.
    at += headerSize;
    offset = headerSize;
}

CaptureReader::~CaptureReader() {
    if (fd >= 0) ::close(fd);
}

void CaptureReader::refuse(const char* format, ...) {
    endState = End::REFUSED;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
}

void CaptureReader::stop(End why, const char* text) {
    endState = why;
    // Empty text keeps message as it is, so a clean end leaves error() empty.
    if (*text != '\0') std::snprintf(message, sizeof message, "%s at offset %" PRIu64, text, offset);
}

std::size_t CaptureReader::fill(std::size_t n) {
    // Enough bytes are already buffered, or no more can come.
    if (held - at >= n || fileEnded) return held - at;
    // What is left (less than a record) moves to the front; the rest of the
    // buffer, at least a block less one record, takes the next read.
    std::memmove(buffer.data(), &buffer[at], held - at);
    held -= at;
    at = 0;
    while (held < n) {
        const ssize_t got = ::read(fd, &buffer[held], buffer.size() - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // An error reads as the end of the file: the records before it are whole.
            fileEnded = true;
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    // at is 0 here, so held is the count of unread bytes.
    return held;
}

bool CaptureReader::next(Record& record) {
    View v;
    if (!next(v)) return false;
    record.kind = v.kind;
    record.micros = v.micros;
    record.bytes.assign(v.bytes, v.bytes + v.size);
    return true;
}

bool CaptureReader::next(View& record) {
    if (endState != End::NOT_YET) return false;
    const std::size_t got = fill(CaptureFormat::recordHeadSize);
    // Zero bytes left means the file ended exactly after a whole record.
    if (got == 0) {
        stop(End::CLEAN, "");
        return false;
    }
    const uint8_t* p = &buffer[at];
    // Reserved space past the last record is zeros. A zero kind therefore means unclosed, even
    // when fewer than a record head's bytes remain.
    if (p[0] == CaptureFormat::KIND_NONE) {
        stop(End::UNCLOSED, "capture not closed: no record after the last whole one");
        return false;
    }
    if (got < CaptureFormat::recordHeadSize) {
        stop(End::TRUNCATED, "capture truncated: the file ends inside a record");
        return false;
    }
    const uint8_t kind = p[0];
    const std::size_t n = CaptureFormat::get16(p + 9);
    const std::size_t body = CaptureFormat::recordHeadSize + n;
    const std::size_t whole = body + CaptureFormat::checkSize;
    // A gap record has n = 16, so the whole record is 11 + 16 + 4 = 31 bytes. The largest possible
    // record still fits one readBlock.
    if (fill(whole) < whole) {
        stop(End::TRUNCATED, "capture truncated: the file ends inside a record");
        return false;
    }
    p = &buffer[at];
    // A gap must carry exactly gapPayloadSize bytes, since decodeGap reads that many.
    const bool knownKind = kind == CaptureFormat::KIND_RECEIVED || kind == CaptureFormat::KIND_WRITTEN ||
                           (kind == CaptureFormat::KIND_GAP && n == CaptureFormat::gapPayloadSize);
    if (!knownKind || CaptureFormat::crc32(p, body) != CaptureFormat::get32(p + body)) {
        stop(End::DAMAGED, "damaged record");
        return false;
    }
    record.kind = kind;
    record.micros = CaptureFormat::get64(p + 1);
    record.bytes = p + CaptureFormat::recordHeadSize;
    record.size = n;
    // Advancing both marks past the check puts later stop messages at the next record's file
    // offset.
    at += whole;
    offset += whole;
    return true;
}

}  // namespace ORQ
