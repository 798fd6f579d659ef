/*
 * Builds and reads the tagged value `Any`, and converts timestamps and byte strings to and from
 * text. The factories pick a variant alternative by index and the accessors read the same index,
 * so both sides must change together. Object() leaves its members sorted and unique, which Find()
 * depends on. ParseRFC3339 turns local time into UTC seconds plus the zone offset, and
 * FormatRFC3339 adds that offset back. Parsing and decoding report malformed text as an error and
 * never hand back a partial result.
 */
#include "entity/types.hpp"

#include <algorithm>

#include "base/civil_time.hpp"
#include "base/format.hpp"

namespace kmt::entity {

Any Any::Text(std::string text) {
    Any a;
    a.v_.emplace<1>(std::move(text));
    return a;
}
Any Any::Number(double number) {
    Any a;
    a.v_.emplace<2>(number);
    return a;
}
Any Any::Flag(bool flag) {
    Any a;
    a.v_.emplace<3>(flag);
    return a;
}
Any Any::List(std::vector<Any> items) {
    Any a;
    a.v_.emplace<4>(std::move(items));
    return a;
}
// Sorts by key, then folds each run of equal keys into one member. For example b=1, a=2, b=3
// becomes a=2, b=3.
Any Any::Object(std::vector<AnyMember> members) {
    // Stable sort keeps the members of one key in arrival order; the last one wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const AnyMember& x, const AnyMember& y) { return x.key < y.key; });
    std::vector<AnyMember> unique;
    unique.reserve(members.size());
    for (auto& m : members) {
        // Equal keys are adjacent after the sort, so comparing with the last kept member finds
        // every duplicate.
        if (!unique.empty() && unique.back().key == m.key) {
            unique.back().value = std::move(m.value);
        } else {
            unique.push_back(std::move(m));
        }
    }
    Any a;
    a.v_.emplace<5>(std::move(unique));
    return a;
}

// A value of another kind reads as a shared empty string, so callers may skip the kind check.
// list() and object() follow the same pattern.
const std::string& Any::text() const {
    static const std::string empty;
    return kind() == Kind::Text ? std::get<1>(v_) : empty;
}

const std::vector<Any>& Any::list() const {
    static const std::vector<Any> empty;
    return kind() == Kind::List ? std::get<4>(v_) : empty;
}

const std::vector<AnyMember>& Any::object() const {
    static const std::vector<AnyMember> empty;
    return kind() == Kind::Object ? std::get<5>(v_) : empty;
}

// Binary search, valid only because Object() sorted the members with this same `<`. A value that
// is not an object has no members, so the result is null. The pointer refers into this value.
const Any* Any::Find(std::string_view key) const {
    const auto& members = object();
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const AnyMember& m, std::string_view k) { return m.key < k; });
    if (it == members.end() || it->key != key) return nullptr;
    return &it->value;
}

// Compares the kind first, then the content. Objects with the same members are equal whatever
// order they arrived in, while the order of list items counts.
bool operator==(const Any& a, const Any& b) {
    return a.v_ == b.v_;
}

// Unset data reads as an empty string, so this accessor alone cannot tell the two apart.
const std::string& Bytes::data() const {
    static const std::string empty;
    return data_ ? *data_ : empty;
}

}  // namespace kmt::entity

namespace kmt::entity {
namespace {

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table; ParseRFC3339 checks the month before calling.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` decimal digits at `pos`.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

// Rounds toward negative infinity where C++ division truncates toward zero: -1 / 86400 gives -1
// here, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

const char k_base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

Result<Timestamp> ParseRFC3339(std::string_view s) {
    const auto fail = [&](const char* what) {
        return Errorf("parsing time \"%s\": %s", std::string(s), what);
    };
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must precede the indexed reads: 19 characters cover everything up to the
    // seconds, so s[16] and the others stay in bounds.
    if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
        !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, hour) || s[13] != ':' ||
        !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
        return fail("not in RFC 3339 form");
    }
    if (month < 1 || month > 12) return fail("month out of range");
    if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
    if (hour > 23) return fail("hour out of range");
    if (minute > 59) return fail("minute out of range");
    // A leap second written as 60 is refused.
    if (second > 59) return fail("second out of range");
    std::size_t pos = 19;
    std::int32_t nanos = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        const std::size_t start = pos;
        // The first fraction digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and
        // 50,000,000. After nine digits the scale reaches 0 and later ones add nothing.
        std::int32_t scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits beyond the nanosecond are dropped.
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return fail("no digits in the fraction of a second");
    }
    std::int32_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        unsigned oh = 0, om = 0;
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om)) {
            return fail("bad zone offset");
        }
        if (oh > 23 || om > 59) return fail("zone offset out of range");
        // The sign is applied after the cast to a signed type, because the product is unsigned.
        offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return fail("missing zone");
    }
    if (pos != s.size()) return fail("extra text after the time");
    Timestamp t;
    // Subtracting the offset gives UTC: 02:00:00+02:00 is stored as 00:00:00 with an offset of
    // 7200.
    t.seconds = static_cast<std::int64_t>(DaysFromCivil(year, month, day)) * 86400 + hour * 3600 +
                minute * 60 + second - offset;
    t.nanoseconds = nanos;
    t.offset_seconds = offset;
    return t;
}

Result<std::string> FormatRFC3339(const Timestamp& t) {
    const std::int64_t local = t.seconds + t.offset_seconds;
    // Floor division keeps `secs` within 0 to 86399 before 1970 too: local -1 gives day -1 and
    // 23:59:59.
    const std::int64_t days = FloorDiv(local, 86400);
    const std::int64_t secs = local - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    if (year < 0 || year > 9999) return Error{"timestamp year outside of range [0,9999]"};
    std::string out =
        Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
    if (t.nanoseconds != 0) {
        // Zero-padding to nine digits keeps the place value: 5,000,000 ns becomes "005000000",
        // then "005" once trimmed.
        std::string frac = Sprintf("%09d", t.nanoseconds);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (t.offset_seconds == 0) {
        out += 'Z';
    } else {
        // The sign is printed separately from the magnitude, so -1800 yields "-00:30" rather than
        // losing its minus in a zero hour.
        const std::int32_t minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
        out += Sprintf("%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return out;
}

std::string EncodeBase64(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) {
        // Going through unsigned char stops bytes of 0x80 and above from sign-extending into the
        // neighbouring bits.
        return static_cast<unsigned>(static_cast<unsigned char>(data[k]));
    };
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += k_base64_alphabet[v >> 18 & 63];
        out += k_base64_alphabet[v >> 12 & 63];
        out += k_base64_alphabet[v >> 6 & 63];
        out += k_base64_alphabet[v & 63];
    }
    // One leftover byte gives two digits and two pads: "A" (0x41) becomes "QQ==".
    if (data.size() - i == 1) {
        const unsigned v = byte(i) << 16;
        out += k_base64_alphabet[v >> 18 & 63];
        out += k_base64_alphabet[v >> 12 & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8;
        out += k_base64_alphabet[v >> 18 & 63];
        out += k_base64_alphabet[v >> 12 & 63];
        out += k_base64_alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned quad[4];
    int n = 0;
    int padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;  // line breaks inside base64 text are tolerated
        unsigned v = 0;
        if (c == '=') {
            // Padding may fill only the third and fourth places, as one byte already needs two
            // digits.
            if (n < 2) return Errorf("illegal base64 data at input byte %d", i);
            ++padding;
            quad[n++] = 0;
        } else {
            if (padding > 0) return Errorf("illegal base64 data at input byte %d", i);
            if (c >= 'A' && c <= 'Z') {
                v = static_cast<unsigned>(c - 'A');
            } else if (c >= 'a' && c <= 'z') {
                v = static_cast<unsigned>(c - 'a' + 26);
            } else if (c >= '0' && c <= '9') {
                v = static_cast<unsigned>(c - '0' + 52);
            } else if (c == '+') {
                v = 62;
            } else if (c == '/') {
                v = 63;
            } else {
                return Errorf("illegal base64 data at input byte %d", i);
            }
            quad[n++] = v;
        }
        if (n == 4) {
            // Pads count as zero bits and their bytes are not emitted: "QQ==" gives 0x410000, of
            // which only 0x41 is kept.
            const unsigned w = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
            out += static_cast<char>(w >> 16 & 0xff);
            if (padding < 2) out += static_cast<char>(w >> 8 & 0xff);
            if (padding < 1) out += static_cast<char>(w & 0xff);
            n = 0;
            if (padding > 0) {
                // Nothing but line breaks may follow the padding.
                for (std::size_t j = i + 1; j < text.size(); ++j) {
                    if (text[j] != '\r' && text[j] != '\n')
                        return Errorf("illegal base64 data at input byte %d", j);
                }
                return out;
            }
        }
    }
    // Text that ends inside a group, such as unpadded "QQ", is an error; empty text decodes to an
    // empty string.
    if (n != 0 || padding != 0) return Errorf("illegal base64 data at input byte %d", text.size());
    return out;
}

}  // namespace kmt::entity
