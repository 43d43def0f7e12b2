#pragma once
// Reads a capture file (docs/capture.md) record by record. Only a regular
// file is read (CaptureFile): anything else is refused without blocking. It refuses a file
// whose magic, header check or version it does not know, with a message that
// says which; it hands out every whole record and stops at the first one that
// is cut short or damaged, saying where, so nothing beyond the last whole
// record is ever used.
//
// The file is read in blocks of readBlock bytes into one buffer made with
// the reader: a record costs no system call and no allocation of its own
// (next(View&) hands it out in place). A replay of one-frame records paid an
// fread, a malloc and a free per record before, most of its time.
//
// One object belongs to one thread. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/CaptureFormat.h"

namespace ORQ {

class CaptureReader {
public:
    struct Record {
        uint8_t kind = CaptureFormat::KIND_NONE;
        uint64_t micros = 0;  // since the start of the capture
        std::vector<uint8_t> bytes;  // the chunk; for a gap, its encoded counts
    };
    // A record in the reader's buffer: valid until the next call of next().
    struct View {
        uint8_t kind = CaptureFormat::KIND_NONE;
        uint64_t micros = 0;
        const uint8_t* bytes = nullptr;
        std::size_t size = 0;
    };

    // How reading ended.
    enum class End {
        NOT_YET,    // records may follow
        CLEAN,      // the file ends right after a whole record
        UNCLOSED,   // unwritten space follows the last record: the writer never closed the file
        TRUNCATED,  // the file ends inside a record
        DAMAGED,    // a record fails its check or has an unknown kind
        REFUSED,    // the header was refused: no record is read
    };

    // Opens the file and reads its header; see ok() and error().
    explicit CaptureReader(const char* path);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // False when the header was refused; error() says why.
    bool ok() const { return endState != End::REFUSED; }
    // Refused because the path is no regular file (a FIFO, a directory, a
    // device): it is never opened in a way that could block.
    bool notRegularFile() const { return notRegular; }
    // Why the header was refused, or why reading stopped before the end of
    // the file; empty otherwise.
    const char* error() const { return message; }
    const CaptureFormat::Header& header() const { return head; }

    // The next whole record; false at the end (see end()). A Record used
    // again keeps its vector's room.
    bool next(Record& record);
    bool next(View& record);
    End end() const { return endState; }

private:
    // The reason, formatted like printf.
    void refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void stop(End why, const char* text);
    // Makes at least n bytes (at most one record's worth) lie in the buffer
    // from `at` on, reading blocks while the file has them; returns how many
    // lie there (fewer than n only at the end of the file or on an error).
    std::size_t fill(std::size_t n);

    // Bytes read at once: a multiple of the page size that holds the largest record.
    static constexpr std::size_t readBlock = 128 * 1024;
    static_assert(readBlock >= CaptureFormat::recordOverhead + CaptureFormat::maxPayload &&
                      readBlock >= CaptureFormat::headerFixedSize + CaptureFormat::maxConnectionSize +
                                       CaptureFormat::checkSize,
                  "a block holds any record and the header");

    int fd;  // owned
    std::vector<uint8_t> buffer;
    std::size_t at;    // next unused byte of the buffer
    std::size_t held;  // end of the bytes read into the buffer
    bool fileEnded;    // a read found the end of the file (or failed)
    CaptureFormat::Header head;
    End endState;
    bool notRegular;
    char message[192];
    uint64_t offset;  // of the next record
};

}  // namespace ORQ
