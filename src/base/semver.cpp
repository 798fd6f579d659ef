/*
 * Parses both texts into three numbers and a list of pre-release identifiers, then compares these
 * in order of weight until one differs. The result is -1, 0 or 1, or the error of the first text
 * that does not parse. Build metadata is checked but not kept, so it has no influence on the
 * order.
 */
#include "base/semver.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "base/format.hpp"

namespace kmt {
namespace {

// An empty pre_release marks a plain release, and numbers left out of the text stay 0.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool allDigits(std::string_view s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    // Empty text does not count as a number.
    return !s.empty();
}

// Moves pos past the digits it reads, so parse can go on from there. It fails when there is no
// digit or the value does not fit in 64 bits.
bool parseNumber(std::string_view text, std::size_t& pos, std::uint64_t& out) {
    const std::size_t start = pos;
    out = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
        // The limit is tested before multiplying, because unsigned overflow would wrap silently:
        // 18446744073709551615 passes and 18446744073709551616 is refused.
        if (out > (UINT64_MAX - digit) / 10) return false;
        out = out * 10 + digit;
        ++pos;
    }
    return pos > start;
}

// Dot-separated non-empty identifiers of letters, digits and hyphens.
bool parseIdentifiers(std::string_view text, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view id = text.substr(start, end - start);
        // Catches a doubled dot and also a trailing one, since "rc." leaves an empty last part.
        if (id.empty()) return false;
        for (char c : id)
            if (!isIdentifierChar(c)) return false;
        out.emplace_back(id);
        if (end == text.size()) return true;
        start = end + 1;
    }
}

Result<Version> parse(std::string_view text) {
    const Error invalid = Errorf("invalid semantic version: %s", "\"" + std::string(text) + "\"");
    Version v;
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == 'v') ++pos;
    if (!parseNumber(text, pos, v.major)) return invalid;
    // Minor and patch are optional, so "v1.7" equals "1.7.0", but a dot must be followed by a
    // number.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!parseNumber(text, pos, v.minor)) return invalid;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!parseNumber(text, pos, v.patch)) return invalid;
        }
    }
    std::string_view rest = text.substr(pos);
    // The build part is cut off first because it may contain hyphens: "1.0.0+a-b" has no
    // pre-release.
    const std::size_t plus = rest.find('+');
    std::string_view build;
    if (plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        std::vector<std::string> ignored;
        if (!parseIdentifiers(build, ignored)) return invalid;
    }
    if (!rest.empty()) {
        if (rest.front() != '-' || !parseIdentifiers(rest.substr(1), v.pre_release)) return invalid;
    }
    return v;
}

template <class T>
int compare(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareIdentifier(const std::string& a, const std::string& b) {
    const bool a_num = allDigits(a), b_num = allDigits(b);
    if (a_num && b_num) {
        // Numeric identifiers compare by value: the longer one (without leading zeros) is larger.
        const auto strip = [](const std::string& s) {
            const std::size_t nz = s.find_first_not_of('0');
            return nz == std::string::npos ? std::string("0") : s.substr(nz);
        };
        // Working on text avoids a size limit. "9" ranks below "10" by length, and "007" equals
        // "7".
        const std::string sa = strip(a), sb = strip(b);
        if (sa.size() != sb.size()) return compare(sa.size(), sb.size());
        return compare(sa, sb);
    }
    // A numeric identifier ranks below one with letters or hyphens, so "1" comes before "alpha".
    if (a_num != b_num) return a_num ? -1 : 1;
    return compare(a, b);
}

}  // namespace

Result<int> CompareVersions(std::string_view a, std::string_view b) {
    auto va = parse(a);
    if (!va) return va.error();
    auto vb = parse(b);
    if (!vb) return vb.error();
    // Any non-zero outcome is the answer; equal parts fall through to the next.
    if (int c = compare(va->major, vb->major)) return c;
    if (int c = compare(va->minor, vb->minor)) return c;
    if (int c = compare(va->patch, vb->patch)) return c;
    const auto& pa = va->pre_release;
    const auto& pb = vb->pre_release;
    // A pre-release ranks below its release.
    if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : (pa.empty() ? 1 : -1);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
        if (int c = compareIdentifier(pa[i], pb[i])) return c;
    // When all shared identifiers are equal, the longer list ranks higher: "1.0.0-rc" comes before
    // "1.0.0-rc.1".
    return compare(pa.size(), pb.size());
}

}  // namespace kmt
