/*
 * Escapes values for the places they take in a URL or form, and decides whether a host is
 * loopback. The escapers leave the encoding to PercentEncode and differ in the character set they
 * choose; EscapeRelativePath applies the segment rule piece by piece. IsLoopbackHost strips
 * brackets, compares the name, then tries the text as IPv4 and as IPv6, without any name lookup.
 */
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace kmt::net {
namespace {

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
        // Stopping at three digits keeps the value below 1000; a fourth digit is then met where a
        // dot or the end must be, and the text is refused.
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
    // A leading "::" has no group before it, which the loop would refuse, so it is taken here.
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
            // A second "::" would leave open how many zero groups each one stands for.
            if (gap) return std::nullopt;
            gap = true;
            current = &tail;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;
        }
    }
    const std::size_t groups = head.size() + tail.size();
    // A gap has to stand for at least one group, so at most seven can be written beside it.
    if (gap ? groups > 7 : groups != 8) return std::nullopt;
    std::array<std::uint16_t, 8> address{};
    std::copy(head.begin(), head.end(), address.begin());
    // The tail is set against the end and the zeros before it remain: "::1" has the tail {1},
    // which lands in group 7.
    std::copy(tail.begin(), tail.end(), address.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return address;
}

}  // namespace

std::string EscapePathSegment(std::string_view value) {
    return PercentEncode(value, PercentSet::PathSegment);
}

std::string EscapeRelativePath(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    while (true) {
        const auto slash = value.find('/');
        // Escaped one segment at a time, because the segment rule would encode the slashes too.
        out += EscapePathSegment(value.substr(0, slash));
        if (slash == std::string_view::npos) break;
        out += '/';
        value.remove_prefix(slash + 1);
    }
    return out;
}

std::string EscapeQueryValue(std::string_view value) {
    return PercentEncode(value, PercentSet::Unreserved);
}

std::string EscapeFormValue(std::string_view value) {
    return PercentEncode(value, PercentSet::Form);
}

bool IsLoopbackHost(std::string_view host) {
    // The size test keeps front() and back() off an empty host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost") return true;
    if (const auto v4 = parseIPv4(host)) return (*v4 >> 24) == 127;
    if (const auto v6 = parseIPv6(host)) {
        // Groups are compared, not text, so the long form "0:0:0:0:0:0:0:1" passes as well as
        // "::1".
        for (int i = 0; i < 7; ++i) {
            if ((*v6)[i] != 0) return false;
        }
        return (*v6)[7] == 1;
    }
    return false;
}

}  // namespace kmt::net
