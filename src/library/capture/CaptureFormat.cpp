/*
 * Encodes the capture header and gap payloads in little-endian form and computes the CRC-32 that
 * closes the header and every record. encodeHeader puts its fixed fields at the byte offsets that
 * CaptureReader decodes, then the connection text, then the check.
 */
#include "capture/CaptureFormat.h"

#include <cstring>

#include <zlib.h>

namespace ORQ {

const uint8_t CaptureFormat::magic[8] = {'O', 'R', 'Q', 'C', 'A', 'P', '\r', '\n'};

std::vector<char> CaptureFormat::textOf(const char* text) {
    const char* s = text ? text : "";
    return std::vector<char>(s, s + std::strlen(s) + 1);
}

std::vector<uint8_t> CaptureFormat::encodeHeader(const Header& h) {
    // strlen needs connection to hold a NUL. A 1500-character connection is cut to 1024 bytes, so
    // the header is 24 + 1024 + 4 = 1052 bytes, which fits the 16-bit length field.
    const std::size_t given = std::strlen(h.connection.data());
    const std::size_t length = given < maxConnectionSize ? given : maxConnectionSize;
    std::vector<uint8_t> out(headerFixedSize + length + checkSize, 0);
    uint8_t* p = out.data();
    for (std::size_t i = 0; i < sizeof magic; ++i) p[i] = magic[i];
    put16(p + 8, h.version);
    put16(p + 10, static_cast<uint16_t>(out.size()));
    put64(p + 12, static_cast<uint64_t>(h.startMicros));
    p[20] = h.ownID;
    p[21] = 0;
    put16(p + 22, static_cast<uint16_t>(length));
    for (std::size_t i = 0; i < length; ++i) p[headerFixedSize + i] = static_cast<uint8_t>(h.connection[i]);
    // The check covers every byte before it, magic included.
    put32(p + headerFixedSize + length, crc32(p, headerFixedSize + length));
    return out;
}

void CaptureFormat::encodeGap(uint8_t* payload, const Gap& gap) {
    put32(payload, gap.chunks);
    put32(payload + 4, gap.bytes);
    put64(payload + 8, gap.lastMicros);
}

CaptureFormat::Gap CaptureFormat::decodeGap(const uint8_t* payload) {
    Gap gap;
    gap.chunks = get32(payload);
    gap.bytes = get32(payload + 4);
    gap.lastMicros = get64(payload + 8);
    return gap;
}

uint32_t CaptureFormat::crc32(const uint8_t* bytes, std::size_t n) {
    // A seed of 0 starts a fresh CRC rather than continuing an earlier one.
    return static_cast<uint32_t>(::crc32_z(0, bytes, n));
}

}  // namespace ORQ
