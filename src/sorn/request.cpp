/*
 * Builds the bodies of requests and the text of their failures. JsonBody keeps each value as
 * finished JSON text, so Text and Masked only join members, and they differ in nothing but the
 * secret ones. Masking works on that quoted form, so MaskJsonValue has to step over the escapes
 * QuoteJson wrote to count characters. ApiFail prints the body it is handed, so the caller picks
 * the masked form.
 */
#include "sorn/request.hpp"

#include <algorithm>
#include <cstdint>

#include "base/format.hpp"
#include "base/text.hpp"
#include "net/url.hpp"

namespace kmt::sorn {
namespace {

// A new secret member has to be listed here, or Masked() shows its value in full; the match is
// exact, case included.
bool isSecretKey(std::string_view key) {
    return key == "password" || key == "snmp_password" || key == "snmpv3_encryption_key";
}

}  // namespace

// Setting a key again replaces its earlier value, in this and the other setters, because the map
// holds one entry per key.
JsonBody& JsonBody::Int(const std::string& key, std::int64_t value) {
    members_[key] = std::to_string(value);
    return *this;
}

JsonBody& JsonBody::Bool(const std::string& key, bool value) {
    members_[key] = value ? "true" : "false";
    return *this;
}

JsonBody& JsonBody::String(const std::string& key, std::string_view value) {
    members_[key] = QuoteJson(value);
    return *this;
}

JsonBody& JsonBody::Null(const std::string& key) {
    members_[key] = "null";
    return *this;
}

// {3, 5} becomes [3,5], and an empty vector becomes [] rather than null.
JsonBody& JsonBody::IntList(const std::string& key, const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(values[i]);
    }
    members_[key] = out + "]";
    return *this;
}

JsonBody& JsonBody::StringList(const std::string& key, const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += QuoteJson(values[i]);
    }
    members_[key] = out + "]";
    return *this;
}

// The text is stored unchecked and sent as it stands, so it must be one complete JSON value.
JsonBody& JsonBody::Raw(const std::string& key, std::string json) {
    members_[key] = std::move(json);
    return *this;
}

std::string JsonBody::Text() const {
    std::string out = "{";
    for (const auto& [key, value] : members_) {
        // A size of 1 means only the opening brace is there, so the first member gets no comma and
        // an empty body comes out as {}.
        if (out.size() > 1) out += ',';
        out += QuoteJson(key) + ":" + value;
    }
    return out + "}";
}

std::string JsonBody::Masked() const {
    std::string out = "{";
    for (const auto& [key, value] : members_) {
        if (out.size() > 1) out += ',';
        out += QuoteJson(key) + ":" + (isSecretKey(key) ? MaskJsonValue(value) : value);
    }
    return out + "}";
}

std::string QuoteJson(std::string_view text) {
    return QuoteJsonString(text, MarkupEscapes::Escaped);
}

std::string MaskJsonValue(std::string_view json) {
    if (json == "null") return "null";
    std::size_t count = 0;
    if (!json.empty() && json.front() == '"' && json.size() >= 2) {
        const std::string_view inner = json.substr(1, json.size() - 2);
        for (std::size_t i = 0; i < inner.size();) {
            const unsigned char c = static_cast<unsigned char>(inner[i]);
            if (c == '\\' && i + 1 < inner.size()) {
                if (inner[i + 1] == 'u') {
                    // A surrogate pair stands for one character.
                    const bool high = i + 5 < inner.size() && (inner[i + 2] == 'd' || inner[i + 2] == 'D') &&
                                      std::string_view("89abAB").find(inner[i + 3]) != std::string_view::npos;
                    i += (high && i + 7 < inner.size() && inner[i + 6] == '\\') ? 12 : 6;
                } else {
                    i += 2;
                }
            } else {
                // The minimum of 1 keeps the loop moving even if the sequence length comes back as
                // 0.
                i += std::max<std::size_t>(1, Utf8SequenceLength(inner, i));
            }
            ++count;
        }
    } else {
        // The number 120 counts 3 and true counts 4; the result is a quoted string even for these.
        count = json.size();
    }
    return "\"" + std::string(count, '*') + "\"";
}

// The sort is stable, so fields sharing a name keep their given order: b=2, a=1, b=1 becomes
// a=1&b=2&b=1.
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields) {
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += net::EscapeFormValue(name) + "=" + net::EscapeFormValue(value);
    }
    return out;
}

Error ApiFail(std::string_view response_body, std::string_view url, std::string_view method,
              std::string_view shown_body) {
    return Errorf("API fail: %s, url: %s, method: %s, body: %s", response_body, url, method, shown_body);
}

// Trailing slashes are dropped first, so "icons/" gives "icons" and not an empty name.
std::string BaseName(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Only the last element is searched, so "v1.2/readme" has no extension, while "site.tar.gz" gives
// ".gz".
std::string Extension(const std::filesystem::path& path) {
    const std::string base = BaseName(path);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos ? "" : base.substr(dot);
}

}  // namespace kmt::sorn
