/*
 * Checks DetectContentType against byte strings paired with the content type each must yield. One
 * table covers markup, byte-order marks, images, media, fonts, archives and the final choice
 * between text and binary, with near misses beside the matches. Two helpers build inputs whose
 * length or inner offsets matter, and a second test fixes how far into the data the function
 * looks. Inputs holding NUL bytes are written as std::string literals, since a plain literal would
 * be cut at the first one.
 */
#include "sorn/mime_sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt::sorn {
namespace {

using namespace std::string_literals;

// Grows head to size and never cuts it: the larger of the two lengths wins, so padded("ab", 1) is
// still "ab".
std::string padded(std::string head, std::size_t size, char fill = '\0') {
    head.resize(std::max(size, head.size()), fill);
    return head;
}

// Two frame headers (bit-rate index 9, 44.1 kHz, no padding) where the first one's frame size,
// computed as the sniffing rules compute it, places the second: 80000 * 144 / 44100 = 261.
std::string mp3Frames() {
    // The s suffix keeps the closing NUL; without it the header would be three bytes long.
    const std::string header = "\xFF\xFB\x90\x00"s;
    // Filling up to 261 bytes puts the second header at offset 261, exactly where the first one
    // points.
    std::string data = padded(header, 261, '\x55');
    data += header;
    // 500 bytes in total keep both headers inside the 512 bytes that are looked at.
    return padded(data, 500, '\x55');
}

TEST(DetectContentType, FollowsTheSniffingRulesByTheLeadingBytes) {
    // The name goes into the trace of a failing case. The data carries its own length: without the
    // suffix, the icon's bytes would start with a terminator and arrive as an empty string.
    struct Case {
        std::string name;
        std::string data;
        std::string type;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\x01def"
    // would be one escape, not a byte and three letters. For the same reason an "e" is written
    // \x65. The box sizes in the mp4 cases match the data: 0x18 is 24 bytes, 0x14 is 20. The "LP"
    // of the embedded font stands at offset 34, behind zero bytes.
    const Case cases[] = {
        // markup, found after leading whitespace, tags without regard to case, ended by space or ">"
        {"html doctype", "\n\t <!doctype html><html>", "text/html; charset=utf-8"},
        {"html tag", "<HTML>", "text/html; charset=utf-8"},
        {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"bold tag", "<b>x</b>", "text/html; charset=utf-8"},
        {"tag not terminated", "<bx>", "text/plain; charset=utf-8"},
        {"html tag cut short", "<html", "text/plain; charset=utf-8"},
        {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"pdf only at the start", " %PDF-1.7", "text/plain; charset=utf-8"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        // byte-order marks
        {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
        // images
        {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        {"gif87a", "GIF87a", "image/gif"},
        {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        // audio and video
        {"basic audio", ".snd\x00\x00\x00\x18"s, "audio/basic"},
        {"aiff",
         "FORM\x00\x00\x10\x00"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
        {"mp3 without id3", mp3Frames(), "audio/mpeg"},
        {"lone mp3-like header", padded("\xFF\xFB\x90\x00"s, 100, '\x55'), "application/octet-stream"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi",
         "RIFF\x00\x10\x00\x00"
         "AVI LIST"s,
         "video/avi"},
        {"wave",
         "RIFF\x00\x10\x00\x00"
         "WAVEfmt "s,
         "audio/wave"},
        {"mp4 major brand",
         padded("\x00\x00\x00\x18"
                "ftypmp42"s,
                24),
         "video/mp4"},
        {"mp4 compatible brand",
         "\x00\x00\x00\x18"
         "ftypisom\x00\x00\x02\x00"
         "mp41iso2"s,
         "video/mp4"},
        {"ftyp box without mp4",
         "\x00\x00\x00\x14"
         "ftypqt  \x00\x00\x02\x00"
         "qt  "s,
         "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska not webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s,
         "application/octet-stream"},
        // fonts
        {"embedded opentype", padded(""s, 34) + "LP" + padded(""s, 10), "application/vnd.ms-fontobject"},
        {"truetype", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
        {"opentype", "OTTO\x00\x0B"s, "font/otf"},
        {"font collection", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        // archives
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
        // text or binary
        {"empty", "", "text/plain; charset=utf-8"},
        {"json", "{\"profile\":1}", "text/plain; charset=utf-8"},
        {"utf-8 text", "Gr\xC3\xBC\xC3\x9F\x65\n\x1B[0m", "text/plain; charset=utf-8"},
        {"binary byte",
         "abc\x01"
         "def",
         "application/octet-stream"},
        {"nul byte", "abc\x00"s, "application/octet-stream"},
    };
    // EXPECT_EQ lets the loop go on, so one run reports every row that fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectContentType(c.data), c.type);
    }
}

TEST(DetectContentType, LooksOnlyAtTheFirst512Bytes) {
    // The NUL is at index 512, the first byte past the limit, so the data counts as text. In the
    // next line it is at index 511, the last byte examined, and makes the data binary.
    EXPECT_EQ(DetectContentType(std::string(512, 'a') + "\x00"s), "text/plain; charset=utf-8");
    EXPECT_EQ(DetectContentType(std::string(511, 'a') + "\x00"s), "application/octet-stream");
}

}  // namespace
}  // namespace kmt::sorn
