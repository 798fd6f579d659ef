/*
 * Guesses a content type from the leading bytes of some data. DetectContentType cuts the input to
 * k_sniffLength and walks one ordered table whose entries each carry their own matching function:
 * a masked prefix, an HTML tag, or a dedicated test for formats that need computation. When no
 * entry matches, a scan for binary control bytes chooses between a generic binary type and plain
 * text. There is no shared state, and the byte readers rely on their callers for bounds.
 */
#include "sorn/mime_sniff.hpp"

#include <array>
#include <cstdint>

namespace kmt::sorn {
namespace {

using Bytes = std::string_view;

// The cast matters because char may be signed: a byte 0xFF would otherwise be negative and fail
// every comparison with 0xFF. The index is not checked.
std::uint8_t at(Bytes data, std::size_t i) {
    return static_cast<std::uint8_t>(data[i]);
}

bool isWhitespace(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isTagTerminating(std::uint8_t b) {
    // A space or ">" must follow the tag name, so "<A" does not match the start of "<ABBR>".
    return b == 0x20 || b == 0x3E;
}

bool isBinaryDataByte(std::uint8_t b) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out. Bytes from 0x20
    // up never count as binary, so UTF-8 text passes.
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Masked pattern match at the start of `data`; with `skip_whitespace` leading whitespace bytes
// are passed over first. An empty mask means all 0xFF.
bool matchPattern(Bytes data, Bytes pattern, Bytes mask = {}, bool skip_whitespace = false) {
    std::size_t s = 0;
    if (skip_whitespace)
        while (s < data.size() && isWhitespace(at(data, s))) ++s;
    // s never exceeds the size, so the unsigned subtraction cannot wrap.
    if (data.size() - s < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::uint8_t m = mask.empty() ? 0xFF : static_cast<std::uint8_t>(mask[i]);
        // Only the data is masked, so a pattern must hold zero wherever its mask does or it can
        // never match.
        if ((at(data, s + i) & m) != static_cast<std::uint8_t>(pattern[i])) return false;
    }
    return true;
}

using namespace std::string_view_literals;

// "<TAG" followed by a tag-terminating byte, letters compared without regard to case, leading
// whitespace skipped.
bool matchHtml(Bytes data, Bytes tag) {
    std::size_t s = 0;
    while (s < data.size() && isWhitespace(at(data, s))) ++s;
    // The extra byte is the terminator: "<HTML" at the very end of the data is no match.
    if (data.size() - s < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        std::uint8_t b = at(data, s + i);
        const std::uint8_t p = static_cast<std::uint8_t>(tag[i]);
        // Clearing bit 0x20 turns "h" (0x68) into "H" (0x48). It is done only opposite pattern
        // letters, since it would turn "!" (0x21) into 0x01.
        if (p >= 'A' && p <= 'Z') b &= 0xDF;
        if (b != p) return false;
    }
    return isTagTerminating(at(data, s + tag.size()));
}

std::uint32_t bigEndian32(Bytes data, std::size_t i) {
    // The caller must ensure that four bytes are available from i on.
    return (std::uint32_t{at(data, i)} << 24) | (std::uint32_t{at(data, i + 1)} << 16) |
           (std::uint32_t{at(data, i + 2)} << 8) | std::uint32_t{at(data, i + 3)};
}

bool isMp4(Bytes data) {
    if (data.size() < 12) return false;
    const std::uint32_t box_size = bigEndian32(data, 0);
    // The first box must lie wholly within the sniffed bytes, so a longer one is not recognised
    // however valid it is.
    if (data.size() < box_size || box_size % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    if (data.substr(8, 3) == "mp4") return true;
    // Further brands are tried four bytes apart, passing over the four bytes at 12 that are not a
    // brand. A box size of 24 checks offsets 16 and 20.
    for (std::size_t read = 16; read < box_size; read += 4)
        if (read + 3 <= data.size() && data.substr(read, 3) == "mp4") return true;
    return false;
}

// The length of the variable-size integer at `iter` (EBML).
std::size_t vintSize(Bytes data, std::size_t iter) {
    std::uint8_t mask = 0x80;
    std::size_t size = 1;
    // The position of the first set bit gives the length: 0x84 means 1 byte, 0x40 means 2 and 0x01
    // means 8. A zero byte also ends at 8, and running out of data ends the count early.
    while (size < 8 && iter + size - 1 < data.size() && (at(data, iter) & mask) == 0) {
        mask >>= 1;
        ++size;
    }
    return size;
}

bool isWebm(Bytes data) {
    if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    // The element 0x42 0x82 is looked for only at offsets 4 to 37, and the first one with enough
    // data after it decides the answer.
    for (std::size_t iter = 4; iter < data.size() && iter < 38; ++iter) {
        if (iter + 1 < data.size() && at(data, iter) == 0x42 && at(data, iter + 1) == 0x82) {
            // Steps over the two id bytes, then over the length field. In 42 82 84 "webm" the byte
            // 0x84 is a one-byte length, so iter lands on the "w".
            iter += 2;
            if (iter >= data.size()) break;
            iter += vintSize(data, iter);
            if (iter + 4 >= data.size()) break;
            // "webm" after optional zero padding
            std::size_t s = iter;
            while (s < data.size() && at(data, s) == 0) ++s;
            return data.size() - s >= 4 && data.substr(s, 4) == "webm";
        }
    }
    return false;
}

// Checks eleven set sync bits, then refuses layer 0, bit rate index 15 and sample rate index 3.
// For FF FB 90 the layer bits are 1, the bit rate index 9 and the sample rate index 0, so it
// passes.
bool matchMp3Header(Bytes data, std::size_t s) {
    if (s + 4 > data.size()) return false;
    if (at(data, s) != 0xFF || (at(data, s + 1) & 0xE0) != 0xE0) return false;
    const int layer = (at(data, s + 1) & 0x06) >> 1;
    if (layer == 0) return false;
    const int bit_rate = (at(data, s + 2) & 0xF0) >> 4;
    if (bit_rate == 15) return false;
    const int sample_rate = (at(data, s + 2) & 0x0C) >> 2;
    return sample_rate != 3;
}

// An MPEG audio stream without an ID3 tag: a frame header, and another where the first
// frame's size says the next one starts.
bool isMp3WithoutId3(Bytes data) {
    // Besides rejecting other data, this keeps the table lookups below in range: indices 15 and 3
    // would lie past the ends of the tables.
    if (!matchMp3Header(data, 0)) return false;
    static constexpr std::array<std::int64_t, 15> k_mp3Rates = {0,      32000,  40000,  48000,  56000,
                                                                64000,  80000,  96000,  112000, 128000,
                                                                160000, 192000, 224000, 256000, 320000};
    static constexpr std::array<std::int64_t, 15> k_mp25Rates = {0,     8000,   16000,  24000,  32000,
                                                                 40000, 48000,  56000,  64000,  80000,
                                                                 96000, 112000, 128000, 144000, 160000};
    static constexpr std::array<std::int64_t, 3> k_sampleRates = {44100, 48000, 32000};
    const int version = (at(data, 1) & 0x18) >> 3;
    const int bitrate_index = (at(data, 2) & 0xF0) >> 4;
    const std::int64_t bitrate =
        (version & 0x01) != 0 ? k_mp25Rates[bitrate_index] : k_mp3Rates[bitrate_index];
    const std::int64_t freq = k_sampleRates[(at(data, 2) & 0x0C) >> 2];
    const int pad = (at(data, 2) & 0x02) >> 1;
    const std::int64_t scale = version == 1 ? 72 : 144;
    // Integer division drops the fraction: 128000 * 144 / 44100 gives 417, and a set padding bit
    // makes it 418.
    std::int64_t size = bitrate * scale / freq;
    if (pad != 0) ++size;
    // A size below 4 would put the second check inside the first header; a bit rate of 0 gives
    // size 0 and would compare the header with itself.
    if (size < 4 || size > static_cast<std::int64_t>(data.size())) return false;
    return matchMp3Header(data, static_cast<std::size_t>(size));
}

// One signature: the bytes it looks for, how it looks for them and the type it stands for.
struct Signature {
    // Left empty in entries whose test works from the data alone.
    Bytes pattern;
    Bytes mask;
    const char* type;
    // Receives its own table entry, so one plain function can serve many signatures.
    bool (*matches)(Bytes data, const Signature& s);
};

bool prefix(Bytes data, const Signature& s) {
    return matchPattern(data, s.pattern, s.mask);
}
bool afterWhitespace(Bytes data, const Signature& s) {
    return matchPattern(data, s.pattern, s.mask, true);
}
bool htmlTag(Bytes data, const Signature& s) {
    return matchHtml(data, s.pattern);
}
template <bool (*Test)(Bytes)>
bool decides(Bytes data, const Signature&) {
    // Adapts a test that needs only the data to the table's function type, fixing the test at
    // compile time.
    return Test(data);
}

// Only the last two of the 36 bytes are compared, so this looks for "LP" at offset 34. The table
// passes the length explicitly because the leading zeros would otherwise end the string at once.
constexpr char k_eotMask[] =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF";
constexpr char k_eotPattern[] =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP";
constexpr const char* k_html = "text/html; charset=utf-8";
// Bytes 4 to 7 are ignored because they hold the chunk size, which differs between files. The sv
// suffix keeps the embedded zeros.
constexpr Bytes k_riffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// In the order they are tried: the first that matches decides.
constexpr Signature k_signatures[] = {
    {"<!DOCTYPE HTML"sv, {}, k_html, htmlTag},
    {"<HTML"sv, {}, k_html, htmlTag},
    {"<HEAD"sv, {}, k_html, htmlTag},
    {"<SCRIPT"sv, {}, k_html, htmlTag},
    {"<IFRAME"sv, {}, k_html, htmlTag},
    {"<H1"sv, {}, k_html, htmlTag},
    {"<DIV"sv, {}, k_html, htmlTag},
    {"<FONT"sv, {}, k_html, htmlTag},
    {"<TABLE"sv, {}, k_html, htmlTag},
    {"<A"sv, {}, k_html, htmlTag},
    {"<STYLE"sv, {}, k_html, htmlTag},
    {"<TITLE"sv, {}, k_html, htmlTag},
    {"<B"sv, {}, k_html, htmlTag},
    {"<BODY"sv, {}, k_html, htmlTag},
    {"<BR"sv, {}, k_html, htmlTag},
    {"<P"sv, {}, k_html, htmlTag},
    {"<!--"sv, {}, k_html, htmlTag},
    {"<?xml"sv, {}, "text/xml; charset=utf-8", afterWhitespace},
    {"%PDF-"sv, {}, "application/pdf", prefix},
    {"%!PS-Adobe-"sv, {}, "application/postscript", prefix},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be", prefix},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le", prefix},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8", prefix},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon", prefix},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon", prefix},
    {"BM"sv, {}, "image/bmp", prefix},
    {"GIF87a"sv, {}, "image/gif", prefix},
    {"GIF89a"sv, {}, "image/gif", prefix},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp", prefix},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png", prefix},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg", prefix},
    {".snd"sv, {}, "audio/basic", prefix},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     k_riffMask, "audio/aiff", prefix},
    {"ID3"sv, {}, "audio/mpeg", prefix},
    {"OggS\x00"sv, {}, "application/ogg", prefix},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi", prefix},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     k_riffMask, "video/avi", prefix},
    {"RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     k_riffMask, "audio/wave", prefix},
    {{}, {}, "video/mp4", decides<isMp4>},
    {{}, {}, "video/webm", decides<isWebm>},
    {{}, {}, "audio/mpeg", decides<isMp3WithoutId3>},
    {Bytes(k_eotPattern, 36), Bytes(k_eotMask, 36), "application/vnd.ms-fontobject", prefix},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf", prefix},
    {"OTTO"sv, {}, "font/otf", prefix},
    {"ttcf"sv, {}, "font/collection", prefix},
    {"wOFF"sv, {}, "font/woff", prefix},
    {"wOF2"sv, {}, "font/woff2", prefix},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip", prefix},
    {"PK\x03\x04"sv, {}, "application/zip", prefix},
    {"Rar \x1A\x07\x00"sv, {}, "application/x-rar-compressed", prefix},
    // The signatures that archivers actually write (versions 4 and 5).
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed", prefix},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed", prefix},
};

}  // namespace

// Empty data matches no signature and holds no binary byte, so it is reported as plain text.
std::string DetectContentType(std::string_view data) {
    data = data.substr(0, std::min(data.size(), k_sniffLength));
    for (const Signature& s : k_signatures)
        if (s.matches(data, s)) return s.type;
    // Reached only when no signature matched; a single binary byte is enough to rule out text.
    for (std::size_t i = 0; i < data.size(); ++i)
        if (isBinaryDataByte(at(data, i))) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace kmt::sorn
