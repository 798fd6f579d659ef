#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace kmt::net {
namespace {

// ASCII only, whatever the locale.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSegmentSafe(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case ':':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

void appendEncoded(std::string& out, unsigned char c) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    out += '%';
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0F];
}

// Keeps the unreserved characters and encodes every other byte; a form writes a space as "+".
std::string escapeValue(std::string_view value, bool space_as_plus) {
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else if (space_as_plus && c == ' ') {
            out += '+';
        } else {
            appendEncoded(out, c);
        }
    }
    return out;
}

// Dotted-quad IPv4 text, four decimal numbers from 0 to 255.
std::optional<std::uint32_t> parseIPv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        text.remove_prefix(digits);
        address = (address << 8) | value;
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

// IPv6 text as eight 16-bit groups, with "::" for a run of zero groups. Embedded IPv4 tails are
// not needed here: no such form is a loopback address.
std::optional<std::array<std::uint16_t, 8>> parseIPv6(std::string_view text) {
    std::vector<std::uint16_t> head, tail;
    bool gap = false;
    auto* current = &head;
    if (text.substr(0, 2) == "::") {
        gap = true;
        current = &tail;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 &&
               std::isxdigit(static_cast<unsigned char>(text[digits]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digits])));
            value = value * 16 + static_cast<unsigned>(
                                     std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        current->push_back(static_cast<std::uint16_t>(value));
        text.remove_prefix(digits);
        if (text.empty()) break;
        if (text.front() != ':') return std::nullopt;
        text.remove_prefix(1);
        if (!text.empty() && text.front() == ':') {
            if (gap) return std::nullopt;
            gap = true;
            current = &tail;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;
        }
    }
    const std::size_t groups = head.size() + tail.size();
    if (gap ? groups > 7 : groups != 8) return std::nullopt;
    std::array<std::uint16_t, 8> address{};
    std::copy(head.begin(), head.end(), address.begin());
    std::copy(tail.begin(), tail.end(), address.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return address;
}

}  // namespace

std::string EscapePathSegment(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // A segment of only dots would be removed or climb a level when the path is normalised.
    const bool dots_only = value == "." || value == "..";
    for (unsigned char c : value) {
        if (!dots_only && isSegmentSafe(c)) {
            out += static_cast<char>(c);
        } else {
            appendEncoded(out, c);
        }
    }
    return out;
}

std::string EscapeRelativePath(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    while (true) {
        const auto slash = value.find('/');
        out += EscapePathSegment(value.substr(0, slash));
        if (slash == std::string_view::npos) break;
        out += '/';
        value.remove_prefix(slash + 1);
    }
    return out;
}

std::string EscapeQueryValue(std::string_view value) {
    return escapeValue(value, false);
}

std::string EscapeFormValue(std::string_view value) {
    return escapeValue(value, true);
}

bool IsLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost") return true;
    if (const auto v4 = parseIPv4(host)) return (*v4 >> 24) == 127;
    if (const auto v6 = parseIPv6(host)) {
        for (int i = 0; i < 7; ++i) {
            if ((*v6)[i] != 0) return false;
        }
        return (*v6)[7] == 1;
    }
    return false;
}

bool EscapesDirectory(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
    while (true) {
        const auto sep = name.find_first_of("/\\");
        if (name.substr(0, sep) == "..") return true;
        if (sep == std::string_view::npos) return false;
        name.remove_prefix(sep + 1);
    }
}

}  // namespace kmt::net
