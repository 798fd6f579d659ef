#include "sorn/mime_sniff.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kmt::sorn {
namespace {

using Bytes = std::string_view;

std::uint8_t at(Bytes data, std::size_t i) {
    return static_cast<std::uint8_t>(data[i]);
}

bool isWhitespace(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isTagTerminating(std::uint8_t b) {
    return b == 0x20 || b == 0x3E;
}

bool isBinaryDataByte(std::uint8_t b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Masked pattern match at the start of `data`; with `skip_whitespace` leading whitespace bytes
// are passed over first. An empty mask means all 0xFF.
bool matchPattern(Bytes data, Bytes pattern, Bytes mask = {}, bool skip_whitespace = false) {
    std::size_t s = 0;
    if (skip_whitespace)
        while (s < data.size() && isWhitespace(at(data, s))) ++s;
    if (data.size() - s < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::uint8_t m = mask.empty() ? 0xFF : static_cast<std::uint8_t>(mask[i]);
        if ((at(data, s + i) & m) != static_cast<std::uint8_t>(pattern[i])) return false;
    }
    return true;
}

struct Signature {
    Bytes pattern;
    Bytes mask;
    const char* type;
};

using namespace std::string_view_literals;

std::optional<std::string> matchTable(Bytes data, const Signature* begin, const Signature* end) {
    for (const Signature* s = begin; s != end; ++s)
        if (matchPattern(data, s->pattern, s->mask)) return std::string(s->type);
    return std::nullopt;
}

// "<TAG" followed by a tag-terminating byte, letters compared without regard to case, leading
// whitespace skipped.
bool matchHtml(Bytes data, Bytes tag) {
    std::size_t s = 0;
    while (s < data.size() && isWhitespace(at(data, s))) ++s;
    if (data.size() - s < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        std::uint8_t b = at(data, s + i);
        const std::uint8_t p = static_cast<std::uint8_t>(tag[i]);
        if (p >= 'A' && p <= 'Z') b &= 0xDF;
        if (b != p) return false;
    }
    return isTagTerminating(at(data, s + tag.size()));
}

std::optional<std::string> matchMarkupAndPdf(Bytes data) {
    static constexpr std::array k_tags = {
        "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
        "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
        "<!--"sv,
    };
    for (const auto tag : k_tags)
        if (matchHtml(data, tag)) return "text/html; charset=utf-8";
    if (matchPattern(data, "<?xml", {}, true)) return "text/xml; charset=utf-8";
    if (matchPattern(data, "%PDF-")) return "application/pdf";
    return std::nullopt;
}

std::optional<std::string> matchPostScriptAndBom(Bytes data) {
    static constexpr Signature k_rows[] = {
        {"%!PS-Adobe-"sv, {}, "application/postscript"},
        {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
        {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    };
    return matchTable(data, std::begin(k_rows), std::end(k_rows));
}

std::optional<std::string> matchImage(Bytes data) {
    static constexpr Signature k_rows[] = {
        {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
        {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
        {"BM"sv, {}, "image/bmp"},
        {"GIF87a"sv, {}, "image/gif"},
        {"GIF89a"sv, {}, "image/gif"},
        {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
         "image/webp"},
        {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
        {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    };
    return matchTable(data, std::begin(k_rows), std::end(k_rows));
}

std::uint32_t bigEndian32(Bytes data, std::size_t i) {
    return (std::uint32_t{at(data, i)} << 24) | (std::uint32_t{at(data, i + 1)} << 16) |
           (std::uint32_t{at(data, i + 2)} << 8) | std::uint32_t{at(data, i + 3)};
}

bool isMp4(Bytes data) {
    if (data.size() < 12) return false;
    const std::uint32_t box_size = bigEndian32(data, 0);
    if (data.size() < box_size || box_size % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    if (data.substr(8, 3) == "mp4") return true;
    for (std::size_t read = 16; read < box_size; read += 4)
        if (read + 3 <= data.size() && data.substr(read, 3) == "mp4") return true;
    return false;
}

// The length of the variable-size integer at `iter` (EBML).
std::size_t vintSize(Bytes data, std::size_t iter) {
    std::uint8_t mask = 0x80;
    std::size_t size = 1;
    while (size < 8 && iter + size - 1 < data.size() && (at(data, iter) & mask) == 0) {
        mask >>= 1;
        ++size;
    }
    return size;
}

bool isWebm(Bytes data) {
    if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    for (std::size_t iter = 4; iter < data.size() && iter < 38; ++iter) {
        if (iter + 1 < data.size() && at(data, iter) == 0x42 && at(data, iter + 1) == 0x82) {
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
    std::int64_t size = bitrate * scale / freq;
    if (pad != 0) ++size;
    if (size < 4 || size > static_cast<std::int64_t>(data.size())) return false;
    return matchMp3Header(data, static_cast<std::size_t>(size));
}

std::optional<std::string> matchAudioVideo(Bytes data) {
    static constexpr Signature k_rows[] = {
        {".snd"sv, {}, "audio/basic"},
        {"FORM\x00\x00\x00\x00"
         "AIFF"sv,
         "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
        {"ID3"sv, {}, "audio/mpeg"},
        {"OggS\x00"sv, {}, "application/ogg"},
        {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
        {"RIFF\x00\x00\x00\x00"
         "AVI "sv,
         "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
        {"RIFF\x00\x00\x00\x00"
         "WAVE"sv,
         "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    };
    if (auto type = matchTable(data, std::begin(k_rows), std::end(k_rows))) return type;
    if (isMp4(data)) return "video/mp4";
    if (isWebm(data)) return "video/webm";
    if (isMp3WithoutId3(data)) return "audio/mpeg";
    return std::nullopt;
}

std::optional<std::string> matchFont(Bytes data) {
    static constexpr char k_eotMask[] =
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF";
    static constexpr char k_eotPattern[] =
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP";
    static constexpr Signature k_rows[] = {
        {Bytes(k_eotPattern, 36), Bytes(k_eotMask, 36), "application/vnd.ms-fontobject"},
        {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
        {"OTTO"sv, {}, "font/otf"},
        {"ttcf"sv, {}, "font/collection"},
        {"wOFF"sv, {}, "font/woff"},
        {"wOF2"sv, {}, "font/woff2"},
    };
    return matchTable(data, std::begin(k_rows), std::end(k_rows));
}

std::optional<std::string> matchArchive(Bytes data) {
    static constexpr Signature k_rows[] = {
        {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
        {"PK\x03\x04"sv, {}, "application/zip"},
        {"Rar \x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
        // The signatures that archivers actually write (versions 4 and 5).
        {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    };
    return matchTable(data, std::begin(k_rows), std::end(k_rows));
}

}  // namespace

std::string DetectContentType(std::string_view data) {
    data = data.substr(0, std::min(data.size(), k_sniffLength));
    for (auto matcher :
         {matchMarkupAndPdf, matchPostScriptAndBom, matchImage, matchAudioVideo, matchFont, matchArchive})
        if (auto type = matcher(data)) return *type;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (isBinaryDataByte(at(data, i))) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace kmt::sorn
