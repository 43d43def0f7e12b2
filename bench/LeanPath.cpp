/*
 * Mirrors the acceleration reports of registered boards with the least work per frame, as a
 * yardstick. feed() splits each read into frames between start and end bytes, keeping a frame the
 * read cut off in cut until a later read supplies its end. frame() unescapes and checks each one
 * and stores x, y and z under the board's mutex, where accX() reads them.
 */
#include "LeanPath.h"

#include <cstring>

#include "BenchSupport.h"
#include "SimCodec.h"
#include "wire/MessageSystem.h"

namespace bench {

namespace {
using ORQSim::SimCodec;
const uint8_t frameStart = SimCodec::frameStart;
const uint8_t frameEnd = SimCodec::frameEnd;
const uint8_t layoutSmal = 3;
const size_t smalHeader = 5;  // layout, type, sender, receiver, channel

struct Report {
    uint8_t dataType;
    uint8_t sender;
    uint8_t size;
    const uint8_t* payload;
};

int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// memchr over [from, end); null when the byte is absent.
const uint8_t* find(const uint8_t* from, const uint8_t* end, uint8_t byte) {
    return static_cast<const uint8_t*>(std::memchr(from, byte, static_cast<size_t>(end - from)));
}
}  // namespace

// Replaces any board already under id, with its values zeroed.
void LeanPath::addBoard(uint8_t id) { boards[id] = std::make_unique<Board>(); }

void LeanPath::feed(const uint8_t* bytes, size_t n) {
    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + n;
    // A frame left over from the previous read is completed first, with everything up to and
    // including the next end byte.
    if (cutLength > 0) {
        const uint8_t* e = find(p, end, frameEnd);
        const size_t take = static_cast<size_t>((e != nullptr ? e + 1 : end) - p);
        if (cutLength + take > sizeof cut) {
            cutLength = 0;  // too long for any frame: dropped
        } else {
            std::memcpy(cut + cutLength, p, take);
            cutLength += take;
            if (e != nullptr) {
                frame(cut, cutLength);
                cutLength = 0;
            }
        }
        // No end in this read either: the cut part stays for the next one.
        if (e == nullptr) return;
        p = e + 1;
    }
    while (p < end) {
        const uint8_t* s = find(p, end, frameStart);
        if (s == nullptr) return;
        const uint8_t* e = find(s, end, frameEnd);
        // A start with no end is kept for the next read if it fits in cut, otherwise it is lost.
        if (e == nullptr) {
            const size_t rest = static_cast<size_t>(end - s);
            if (rest <= sizeof cut) {
                std::memcpy(cut, s, rest);
                cutLength = rest;
            }
            return;
        }
        frame(s, static_cast<size_t>(e + 1 - s));
        p = e + 1;
    }
}

void LeanPath::frame(const uint8_t* f, size_t n) {
    // A later start abandons what came before it.
    const uint8_t* p = static_cast<const uint8_t*>(memrchr(f, frameStart, n - 1)) + 1;
    const uint8_t* const end = f + n - 1;
    const size_t size = static_cast<size_t>(end - p);
    // Content longer than any layout can be when fully escaped is dropped before it is unescaped.
    if (size > 2 * maxLayout + 1) return;
    uint8_t layout[2 * maxLayout + 1 + 8];
    uint8_t check = 0;
    const long unescaped = ORQ::MessageSystem::unescape(p, size, layout, check);
    if (unescaped < 0 || unescaped > static_cast<long>(maxLayout)) return;
    const size_t length = static_cast<size_t>(unescaped);
    // The check byte folds into the XOR of the whole layout as zero.
    if (length < smalHeader + 1 || layout[0] != layoutSmal || check != 0) return;
    // The payload size is the layout less its five header bytes and the check byte: an
    // acceleration report of 12 layout bytes carries 6.
    const Report r{layout[1], layout[2], static_cast<uint8_t>(length - smalHeader - 1), layout + smalHeader};
    Board* board = boards[r.sender].get();
    // Only registered boards and six-byte acceleration reports are stored.
    if (board == nullptr || r.dataType != accReport || r.size != 6) return;
    std::lock_guard<std::mutex> hold(board->lock);
    for (int k = 0; k < 3; ++k) board->acc[k] = le16(r.payload + 2 * k);
    ++board->reports;
}

int LeanPath::accX(uint8_t id) {
    Board* board = boards[id].get();
    if (board == nullptr) return -1;
    std::lock_guard<std::mutex> hold(board->lock);
    return board->acc[0];
}

}  // namespace bench
