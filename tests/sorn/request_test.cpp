/*
 * Pins the exact text the request helpers produce, so a change in key order, spacing or escaping
 * fails a string comparison. JSON bodies are filled through chained setters and then read in two
 * forms, plain and masked, which differ here only in the values of secret keys. Masking of a
 * single value, form encoding, error messages and path splitting are checked through free
 * functions, and no test relies on another.
 */
#include "sorn/request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kmt::sorn {
namespace {

using namespace std::string_literals;

TEST(JsonBody, WritesMembersInByteOrderOfTheirKeys) {
    JsonBody body;
    body.Int("y", 2).Int("x", 1);
    EXPECT_EQ(body.Text(), R"({"x":1,"y":2})");

    JsonBody mixed;
    // Z is 0x5A, underscore 0x5F and d 0x64, so the capital comes first and lowercase last; a
    // case-insensitive sort would fail here.
    mixed.String("name", "a")
        .Int("Z", -5)
        .Bool("_f", false)
        .Null("digest")
        .IntList("ids", {3, 7})
        .StringList("ips", {});
    EXPECT_EQ(mixed.Text(), R"({"Z":-5,"_f":false,"digest":null,"ids":[3,7],"ips":[],"name":"a"})");
}

TEST(JsonBody, MasksSecretsOnlyInTheShownForm) {
    JsonBody body;
    // Raw text gets no added quotes, so 123456 is a number in the plain form yet masks to a string
    // of six stars. A null secret stays null, and "passwords" stays readable because the whole key
    // has to match.
    body.String("password", "secret")
        .Raw("snmp_password", "123456")
        .Raw("snmpv3_encryption_key", "null")
        .String("username", "admin")
        .String("passwords", "not a secret");
    EXPECT_EQ(body.Text(), R"({"password":"secret","passwords":"not a secret","snmp_password":123456,)"
                           R"("snmpv3_encryption_key":null,"username":"admin"})");
    EXPECT_EQ(body.Masked(), R"({"password":"******","passwords":"not a secret","snmp_password":"******",)"
                             R"("snmpv3_encryption_key":null,"username":"admin"})");
}

TEST(MaskJsonValue, CountsCharactersNotBytes) {
    struct Case {
        std::string json;
        std::string masked;
    };
    const Case cases[] = {
        {R"("")", R"("")"},
        {R"("abc")", R"("***")"},
        {"\"p\xC3\xA4ss\"", R"("****")"},               // two-byte character
        {R"("a\"b\\c\n")", R"("******")"},              // escapes
        {R"("\u003c\u0026\ud83d\ude00")", R"("***")"},  // \u escapes, a surrogate pair is one
        {"\"\xF0\x9F\x98\x80!\"", R"("**")"},           // four-byte character
        {"12345678", R"("********")"},                  // a number: its decimal form
        {"1.5", R"("***")"},
        {"true", R"("****")"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MaskJsonValue(c.json), c.masked);
    }
}

TEST(FormEncode, SortsByNameAndEscapesEveryByteButTheUnreserved) {
    // A space becomes a plus sign, so a literal plus must become %2B to stay distinct; é is
    // escaped as its two UTF-8 bytes.
    EXPECT_EQ(FormEncode({{"name", "a b"},
                          {"devices", "[12,15]"},
                          {"action", "-3"},
                          {"day_of_week", "0"},
                          {"day", "31"},
                          {"description", "x&y=z+~._-/é"}}),
              "action=-3&day=31&day_of_week=0&description=x%26y%3Dz%2B~._-%2F%C3%A9&devices=%5B12%2C15%5D&"
              "name=a+b");
    EXPECT_EQ(FormEncode({}), "");
}

TEST(ApiFail, FillsTheFourFieldsInOrder) {
    EXPECT_EQ(ApiFail("", "http://h:1/x", "PUT", "null").message,
              "API fail: , url: http://h:1/x, method: PUT, body: null");
    EXPECT_EQ(ApiFail("{\"e\":1}\n", "u", "POST", "{}").message,
              "API fail: {\"e\":1}\n, url: u, method: POST, body: {}");
}

TEST(PathParts, BaseNameAndExtensionOfTheLastElement) {
    struct Case {
        std::string path, base, ext;
    };
    // A leading dot counts as an extension here, unlike in std::filesystem, while a dot in a
    // directory name does not.
    const Case cases[] = {
        {"data/icons/router.png", "router.png", ".png"},
        {"data/icons/router", "router", ""},
        {"data/a.b/c", "c", ""},
        {"x.tar.gz", "x.tar.gz", ".gz"},
        {"data/.hidden", ".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(BaseName(c.path), c.base);
        EXPECT_EQ(Extension(c.path), c.ext);
    }
}

}  // namespace
}  // namespace kmt::sorn
