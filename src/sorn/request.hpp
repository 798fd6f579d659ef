// The request conventions of the new server's client: sorted JSON bodies with their masked
// failure form, URL-encoded forms, path segments and the failure text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kmt::sorn {

// A JSON object body. Members are written in ascending byte order of their keys, whatever
// order they were added in. The members "password", "snmp_password" and
// "snmpv3_encryption_key" are shown masked in Masked(): one "*" per character of the value
// (of its text for anything but a string), null staying null.
class JsonBody {
public:
    JsonBody& Int(const std::string& key, std::int64_t value);
    JsonBody& Bool(const std::string& key, bool value);
    JsonBody& String(const std::string& key, std::string_view value);
    JsonBody& Null(const std::string& key);
    JsonBody& IntList(const std::string& key, const std::vector<std::int64_t>& values);
    JsonBody& StringList(const std::string& key, const std::vector<std::string>& values);
    // A value already written as JSON (an encoded record or a loose value as decoded).
    JsonBody& Raw(const std::string& key, std::string json);

    // The bytes sent.
    std::string Text() const;
    // The form shown in a failure text.
    std::string Masked() const;

private:
    std::map<std::string, std::string> members_;
};

// A JSON string with the escapes of the record rules: <, >, & and U+2028/U+2029 as \u escapes,
// control characters escaped, invalid UTF-8 replaced by U+FFFD.
std::string QuoteJson(std::string_view text);

// The masked form of a JSON value: null stays null; a string becomes one "*" per character;
// anything else one "*" per character of its JSON text.
std::string MaskJsonValue(std::string_view json);

// An HTML form in the URL-encoded form: pairs joined by "&", ordered by name in byte order, names
// and values escaped as by net::EscapeFormValue.
std::string FormEncode(std::vector<std::pair<std::string, std::string>> fields);

// "API fail: %s, url: %s, method: %s, body: %s".
Error ApiFail(std::string_view response_body, std::string_view url, std::string_view method,
              std::string_view shown_body);

// The last element of a path ("router.png" of "icons/router.png").
std::string BaseName(const std::filesystem::path& path);
// The extension of the last element from its last ".", the dot included; empty without a dot.
std::string Extension(const std::filesystem::path& path);

}  // namespace kmt::sorn
