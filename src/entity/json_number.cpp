/*
 * Turns doubles into text. Each number is first split into its shortest round-trip digits and a
 * decimal exponent, and the size of the number then decides between plain notation and the
 * exponent form. The record writer and the display form switch at different limits, so one number
 * can read differently in the two. Both deal with NaN and the infinities before the split, which
 * depends on finding an 'e' in the text.
 */
#include "entity/json_number.hpp"

#include <charconv>
#include <cmath>

#include "base/format.hpp"
#include "entity/json.hpp"
#include "entity/types.hpp"

namespace kmt::entity {
namespace json_number {

ShortestDigits Shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    ShortestDigits d;
    d.scientific.assign(buf, r.ptr);
    std::string_view text = d.scientific;
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    const std::string_view exp = text.substr(e + 1);
    // from_chars takes a minus sign but no plus, so the plus is stepped over. For -0.05 the text
    // is "-5e-02", giving negative, "5" and -2.
    std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), d.exponent);
    return d;
}

std::string PlainNotation(const ShortestDigits& d) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    // The digits start after the point: "15" with exponent -3 gets two zeros and becomes 0.0015.
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= n) {
        // A whole number: "12" with exponent 3 is padded with two zeros to 1200.
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    } else {
        // The point falls inside the digits: "12345" with exponent 2 becomes 123.45.
        out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

Result<void> WriteNumber(std::string& out, double v) {
    if (!std::isfinite(v)) return Errorf("json: unsupported value: %s", std::isnan(v) ? "NaN" : "Inf");
    const double a = std::fabs(v);
    const ShortestDigits d = Shortest(v);
    // Zero is excepted because it lies below the lower limit yet is written plainly.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // 1e-07 is written 1e-7.
        std::string_view text = d.scientific;
        const std::size_t n = text.size();
        if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
            out.append(text.substr(0, n - 2));
            out += text[n - 1];
        } else {
            out.append(text);
        }
    } else {
        out += PlainNotation(d);
    }
    return Ok();
}

}  // namespace json_number

std::string DisplayForm(const Any& value) {
    switch (value.kind()) {
        case Any::Kind::Null:
            return "<nil>";
        case Any::Kind::Text:
            return value.text();
        case Any::Kind::Flag:
            return value.flag() ? "true" : "false";
        case Any::Kind::Number: {
            const double v = value.number();
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
            const json_number::ShortestDigits d = json_number::Shortest(v);
            // Six digits before the point is the most shown plainly: 123456 stays as it is,
            // 1000000 becomes 1e+06. On the small side 0.0001 stays plain and 0.00001 becomes
            // 1e-05.
            if (v != 0 && (d.exponent < -4 || d.exponent >= 6)) return d.scientific;
            return json_number::PlainNotation(d);
        }
        case Any::Kind::List:
        case Any::Kind::Object: {
            auto text = Marshal(value);
            // A list or object that cannot be written, such as one holding NaN, shows as empty
            // text.
            return text ? *text : std::string();
        }
    }
    return {};
}

}  // namespace kmt::entity
