/*
 * Pins down the exact text the entity JSON code writes and the values and errors it gives back
 * when reading. Most tests walk a table of cases: a value goes through Marshal, or a text through
 * Unmarshal, and the result is compared with a literal, so a change of a single byte in the output
 * fails here. Both functions return a result that holds either the value or an error with a
 * message. Inputs that should succeed mostly go through the two Must helpers, while those that
 * should fail call Unmarshal or Marshal directly and look at the error. The tests share no state
 * and can run in any order.
 */
#include "entity/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "entity/entity.hpp"

namespace kmt::entity {
namespace {

// Reports a failed write without ending the test, because gtest's ASSERT macros cannot be used in
// a function that returns a value. The empty string returned then is no JSON text, so the caller's
// comparison fails as well.
template <class T>
std::string MustMarshal(const T& value) {
    auto out = Marshal(value);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
    return out ? *out : std::string();
}

// T has to be named by the caller, as nothing in the arguments lets it be deduced, and it must be
// default-constructible for the fallback. On a failed read the test goes on with an empty T, so
// later failures in the same test may only follow from the first one.
template <class T>
T MustUnmarshal(std::string_view json) {
    auto out = Unmarshal<T>(json);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message) << " in " << json;
    return out ? *out : T{};
}

TEST(JsonWriteText, EscapesAsTheServersExpect) {
    struct Case {
        std::string text;
        std::string json;
    };
    // Bytes that are not UTF-8 are replaced one by one: the two bytes left of a cut-off sequence
    // give two U+FFFD, the four of \xf5\x80\x80\x80 give four. Valid text beyond ASCII stays as it
    // is, except U+2028 and U+2029, which are escaped. The control-character case passes its
    // length of 4 because a plain literal would end at the leading NUL, and its expected text
    // leaves the raw string for \x7f, which is written unescaped.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
        {"quote\" backslash\\ slash/", R"("quote\" backslash\\ slash/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                             "\x7f"
                                             R"(")"},
        {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
        {"caf\u00e9 \u4e2d \U0001F600", "\"caf\u00e9 \u4e2d \U0001F600\""},
        // Bytes that are not UTF-8: a stray continuation, a truncated sequence, an overlong
        // form, an encoded surrogate, a lead byte beyond U+10FFFF.
        {"a\x80z", R"("a\ufffdz")"},
        {"a\xe4\xb8z", R"("a\ufffd\ufffdz")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MustMarshal(c.text), c.json);
    }
}

TEST(JsonWriteText, TheReadableFormsKeepMarkupAndEscapeTheRest) {
    // Member names, texts, text lists and loose values alike: only the three markup characters
    // differ between the forms.
    const std::map<std::string, std::vector<std::string>> value{{"a<b>", {"x&y", "q\"\n"}}};
    EXPECT_EQ(MustMarshal(value), R"({"a\u003cb\u003e":["x\u0026y","q\"\n"]})");
    EXPECT_EQ(*Marshal(value, k_readableLine), R"({"a<b>":["x&y","q\"\n"]})");
    // The indented form adds one space per level and one after each colon; the line form adds
    // neither. Quotes and line ends are escaped in both.
    EXPECT_EQ(*Marshal(value, k_readableIndented), "{\n \"a<b>\": [\n  \"x&y\",\n  \"q\\\"\\n\"\n ]\n}");
    EXPECT_EQ(*Marshal(Any::Object({{"<", Any::Text(">")}}), k_readableLine), R"({"<":">"})");
}

TEST(JsonReadText, UndoesEscapesAndReplacesWhatIsNotUtf8) {
    struct Case {
        std::string json;
        std::string text;
    };
    const Case cases[] = {
        {R"("a\u003cb\/\"\\")", "a<b/\"\\"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\ud83d")", "\uFFFD"},         // lone high surrogate
        {R"("\ude00x")", "\uFFFDx"},       // lone low surrogate
        {R"("\ud83d\u0041")", "\uFFFDA"},  // high surrogate followed by no low one
        {"\"a\xff"
         "b\"",
         "a\uFFFDb"},  // raw invalid byte
        {"\"\xe2\x82\xac\"", "\u20ac"},
        {R"("\u00e9\n")", "\u00e9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MustUnmarshal<std::string>(c.json), c.text);
    }
}

TEST(JsonAny, NumbersInTheirShortestFormWithExponentOnlyAtTheExtremes) {
    struct Case {
        double number;
        std::string json;
    };
    // Plain decimals are used from 1e-6 up to, but not including, 1e21; the cases sit on both
    // sides of each limit. Exponents carry no padding zero, so 1e-7 and not 1e-07.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal is already rounded to
    // ...992 before the writer sees it.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-12.5, "-12.5"},
        {0.1, "0.1"},
        {1e-6, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {1e-7, "1e-7"},
        {1e-10, "1e-10"},
        {123456789, "123456789"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.2345e22, "1.2345e+22"},
        {9007199254740993.0, "9007199254740992"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(MustMarshal(Any::Number(c.number)), c.json);
        // And the text reads back to the same value.
        EXPECT_EQ(MustUnmarshal<Any>(c.json), Any::Number(c.number));
    }
    // JSON has no notation for NaN or infinity, so writing one has to be an error and not some
    // invented text.
    EXPECT_FALSE(Marshal(Any::Number(std::nan(""))).has_value());
    EXPECT_FALSE(Marshal(Any::Number(INFINITY)).has_value());
}

TEST(JsonAny, KeepsWhatWasDecodedAndSortsObjectMembers) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Numbers are held as doubles, so the spelling of the input is lost: 1.0 comes back as 1, and
    // 12345678901234567890 as its 17 shortest digits filled up with zeros. Members are sorted by
    // byte value at each level, which puts "B" before "a", and of two equal keys the last one
    // stays.
    const Case cases[] = {
        {"null", "null"},
        {R"("s<")", R"("s\u003c")"},
        {"true", "true"},
        {"false", "false"},
        {"12", "12"},
        {"1.0", "1"},
        {"1E3", "1000"},
        {"-0.0", "-0"},
        {"12345678901234567890", "12345678901234567000"},
        {R"( [1, "a", null, [], {}] )", R"([1,"a",null,[],{}])"},
        {R"({"b":1,"a":{"z":[true],"y":null},"B":2})", R"({"B":2,"a":{"y":null,"z":[true]},"b":1})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MustMarshal(MustUnmarshal<Any>(c.in)), c.out);
    }
}

TEST(JsonAny, DisplayForm) {
    struct Case {
        Any value;
        std::string shown;
    };
    // The display form has its own number rule, different from the JSON one: the exponent starts
    // at 1e6 and below 0.0001, and has at least two digits. 123456 is shown plain but 1234567 as
    // 1.234567e+06, where JSON would write 1234567. Texts appear without quotes, an empty value as
    // <nil>, and a list as its JSON text.
    const Case cases[] = {
        {Any::Text("secret"), "secret"},
        {Any::Text(""), ""},
        {Any(), "<nil>"},
        {Any::Flag(true), "true"},
        {Any::Flag(false), "false"},
        {Any::Number(1234), "1234"},
        {Any::Number(123456), "123456"},
        {Any::Number(0.0001), "0.0001"},
        {Any::Number(12.5), "12.5"},
        {Any::Number(1e6), "1e+06"},
        {Any::Number(1234567), "1.234567e+06"},
        {Any::Number(12345678), "1.2345678e+07"},
        {Any::Number(1e-5), "1e-05"},
        {Any::Number(-2.5e-5), "-2.5e-05"},
        {Any::Number(0), "0"},
        {Any::Number(1e100), "1e+100"},
        {Any::List({Any::Number(1), Any::Text("a")}), R"([1,"a"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(DisplayForm(c.value), c.shown);
    }
}

TEST(JsonWriteRecord, OmitsEmptyMembersAndNeverWritesHiddenFields) {
    Group group;
    group.ID = 3;
    group.Name = "g";
    group.SiteID = "s";
    // Being empty is not enough for a member to be left out: description and the zero numbers are
    // written, and only icon_url is missing until it has a text.
    EXPECT_EQ(MustMarshal(group),
              R"({"id":3,"name":"g","description":"","x":0,"y":0,"severity":0,"parent_id":0,"site_id":"s"})");
    group.IconURL = "{icon}.png";
    EXPECT_EQ(MustMarshal(group),
              R"({"id":3,"name":"g","description":"","x":0,"y":0,"severity":0,"parent_id":0,)"
              R"("site_id":"s","icon_url":"{icon}.png"})");

    Action action;
    action.ID = 7;
    action.Name = "mail";
    action.SiteID = "s";
    EXPECT_EQ(MustMarshal(action), R"({"id":7,"type":0,"name":"mail","site_id":"s"})");
    action.EventType = 2;
    // Only zero counts as empty for an optional number, so -1 must be written; a test for "greater
    // than zero" would lose it.
    action.ImWebhook = -1;
    EXPECT_EQ(MustMarshal(action),
              R"({"id":7,"type":0,"name":"mail","site_id":"s","event_type":2,"im_webhook":-1})");

    ConfigCenterFile file;
    file.Filename = "f";
    EXPECT_EQ(MustMarshal(file),
              R"({"filename":"f","createTime":0,"lastUpdatedTime":0,"device_id":0,"group_id":0})");
    // Bytes are written as base64, here "abc" as YWJj. Like the address, they are left out while
    // empty.
    file.Content = Bytes("abc");
    file.IP = "10.0.0.1";
    EXPECT_EQ(MustMarshal(file),
              R"({"filename":"f","createTime":0,"lastUpdatedTime":0,"device_id":0,"group_id":0,)"
              R"("ip":"10.0.0.1","content":"YWJj"})");

    Device device;
    device.AccessSetting.IP = "hidden";
    // Looks for the value as well as the member name, so the hidden record cannot slip out under
    // another key.
    const std::string device_json = MustMarshal(device);
    EXPECT_EQ(device_json.find("access"), std::string::npos);
    EXPECT_EQ(device_json.find("hidden"), std::string::npos);

    DeviceAccessSetting setting;
    // The switches are set to non-empty values on purpose: left at zero or false, their absence
    // could also come from the omission of empty members. Both spellings are searched because find
    // is case-sensitive.
    setting.TelnetEnabled = 1;
    setting.SSHEnabled = setting.HTTPEnabled = setting.HTTPSEnabled = true;
    const std::string setting_json = MustMarshal(setting);
    EXPECT_EQ(setting_json.find("enabled"), std::string::npos) << setting_json;
    EXPECT_EQ(setting_json.find("Enabled"), std::string::npos) << setting_json;
    EXPECT_NE(setting_json.find(R"("password":null)"), std::string::npos) << setting_json;
}

TEST(JsonLists, AbsentAndEmptyKeepTheirForm) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An optional list has three forms to keep apart: absent, written as null, empty, written as
    // [], and filled. A missing key and an explicit null both read as absent. The members come out
    // in the record's own order, with type first, whatever the input held.
    const Case cases[] = {
        {R"({"items":[],"actions":null})",
         R"({"type":0,"name":"","email_content":"","items":[],"actions":null,"site_id":""})"},
        {R"({"actions":[3,4]})",
         R"({"type":0,"name":"","email_content":"","items":null,"actions":[3,4],"site_id":""})"},
        {R"({})", R"({"type":0,"name":"","email_content":"","items":null,"actions":null,"site_id":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MustMarshal(MustUnmarshal<Notification>(c.in)), c.out);
    }
    // A whole document of null read as a list gives an absent list; [] an empty one.
    EXPECT_FALSE(MustUnmarshal<List<Device>>("null").has_value());
    EXPECT_EQ(MustUnmarshal<List<Device>>(" [ ] ").value().size(), 0u);
    EXPECT_EQ(MustMarshal(List<Device>()), "null");
    EXPECT_EQ(MustMarshal(List<Device>(std::vector<Device>{})), "[]");
    // An empty config-center list is omitted, whether absent or empty.
    ConfigCenter center;
    // emplace makes the list present but empty, the state that a plain optional list would write
    // as [].
    center.ConfigFiles.emplace();
    EXPECT_EQ(MustMarshal(center), R"({"site_id":""})");
}

TEST(JsonReadRecord, MatchesKeysExactlyFirstThenInAnyLetterCase) {
    // An unknown member is skipped whole, including the object nested in its list, and does not
    // fail the read.
    auto site = MustUnmarshal<SitInfo>(R"({"SITE_ID":"abc","hidden":true,"Unknown":[1,{"x":2}]})");
    EXPECT_EQ(site.SiteID, "abc");
    EXPECT_TRUE(site.Hidden);
    // An exact match wins over a case-folded one, whatever the order.
    EXPECT_EQ(MustUnmarshal<SitInfo>(R"({"site_id":"exact","Site_ID":"folded"})").SiteID, "folded");
    // Both spellings lead to Username, and the value kept is that of the later member: "b" after
    // "a".
    EXPECT_EQ(MustUnmarshal<User>(R"({"USERNAME":"a","username":"b"})").Username, "b");
    // null and absent members leave the empty value.
    auto user = MustUnmarshal<User>(R"({"username":null,"authority":null})");
    EXPECT_EQ(user.Username, "");
    EXPECT_EQ(user.Authority, 0);
}

TEST(JsonReadRecord, IntegersAreStrict) {
    struct Case {
        std::string json;
        bool ok;
        std::int64_t value;
    };
    // What counts is how the number is spelled, not its value: 1.0 and 1e3 are whole numbers but
    // are refused for their point or exponent. Both ends of the 64-bit range are accepted, and one
    // step beyond either is an error instead of wrapping round.
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"1.0", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"1E0", false, 0},
        {"\"5\"", false, 0},
        {"true", false, 0},
        {"[]", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = Unmarshal<User>(R"({"authority":)" + c.json + "}");
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
        // Reading r-> is valid only when the decode succeeded, which the ASSERT above has tied to
        // c.ok.
        if (c.ok) {
            EXPECT_EQ(r->Authority, c.value);
        }
    }
}

TEST(JsonReadRecord, KindMismatchesFailTheDecodeAndNameTheMember) {
    struct Case {
        std::string json;
        std::string message;
    };
    // The position in this table decides the type a case is read as: the first is a list of
    // Device, the next three a User, the last a list of User. A new case has to go in the matching
    // place, and the indexes below must follow. The path in brackets appears only when the
    // mismatch lies deeper than a member of the outermost record.
    const Case cases[] = {
        {R"([{"status":"up"}])",
         "json: cannot unmarshal string into field Device.status of type integer (at [0].status)"},
        {R"({"authority":1.5})",
         "json: cannot unmarshal number 1.5 into field User.authority of type integer"},
        {R"({"username":12})", "json: cannot unmarshal number 12 into field User.username of type text"},
        {R"({"username":{}})", "json: cannot unmarshal object into field User.username of type text"},
        {R"([1])", "json: cannot unmarshal number 1 into value of type User (at [0])"},
    };
    auto device = Unmarshal<std::vector<Device>>(cases[0].json);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().message, cases[0].message);
    for (std::size_t i = 1; i < 4; ++i) {
        auto r = Unmarshal<User>(cases[i].json);
        ASSERT_FALSE(r.has_value()) << cases[i].json;
        EXPECT_EQ(r.error().message, cases[i].message);
    }
    auto list = Unmarshal<std::vector<User>>(cases[4].json);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message, cases[4].message);

    // The two generations differ in the kind of a device's status and a link's speed.
    EXPECT_FALSE(Unmarshal<Device>(R"({"status":"1"})").has_value());
    // The kinds change in opposite directions: status is an integer in Device and a text in
    // DeviceFromSorn, while speed is a text in Link and an integer in LinkGetFromSorn. Neither
    // type converts the other's form.
    EXPECT_TRUE(Unmarshal<DeviceFromSorn>(R"({"status":"1"})").has_value());
    EXPECT_FALSE(Unmarshal<DeviceFromSorn>(R"({"status":1})").has_value());
    EXPECT_FALSE(Unmarshal<Link>(R"({"speed":1000})").has_value());
    EXPECT_TRUE(Unmarshal<LinkGetFromSorn>(R"({"speed":1000})").has_value());
    EXPECT_FALSE(Unmarshal<LinkGetFromSorn>(R"({"speed":"1000"})").has_value());
    // A nested mismatch names the path.
    auto nested = Unmarshal<VornuUsers>(R"({"data":[{"roles":[{"id":"x"}]}]})");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(
        nested.error().message,
        "json: cannot unmarshal string into field VornuRole.id of type integer (at data[0].roles[0].id)");
}

TEST(JsonRead, SyntaxErrors) {
    // Besides cut-off input, these cover leniencies that some parsers allow: trailing commas,
    // leading zeros, a plus sign, unquoted keys, a raw tab inside a string and content after the
    // first complete value.
    const std::string bad[] = {
        "",      "{",       "[1,]",      R"({"a":1,})", R"({"a" 1})", "tru",     "nul",
        "01",    "1.",      "-",         "1e",          "+1",         R"("abc)", "\"a\tb\"",
        "[1] x", R"("\x")", R"("\u12")", "{a:1}",       "[1 2]",      "\"\\",    "{\"a\":1 \"b\":2}",
    };
    for (const auto& json : bad) {
        SCOPED_TRACE(json);
        auto r = Unmarshal<Any>(json);
        ASSERT_FALSE(r.has_value());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.error().message.rfind("json: ", 0), 0u) << r.error().message;
    }
    EXPECT_EQ(Unmarshal<Any>("").error().message, "json: unexpected end of JSON input");
    // The offset counts from zero: "[" is 0, "1" is 1, the blank is 2 and the refused "2" is 3.
    EXPECT_EQ(Unmarshal<Any>("[1 2]").error().message,
              "json: invalid character '2' after array element (offset 3)");
    // Deep nesting is refused instead of exhausting the stack.
    EXPECT_FALSE(Unmarshal<Any>(std::string(100000, '[')).has_value());
}

TEST(JsonBytesAndTimestamps, RoundTrip) {
    struct BytesCase {
        std::string data;
        std::string base64;
    };
    const BytesCase bytes_cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& c : bytes_cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(EncodeBase64(c.data), c.base64);
        auto decoded = DecodeBase64(c.base64);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.data);
    }
    // Padding is mandatory and exact: too little, too much, or data after it is refused, and so is
    // "-", which belongs to the URL-safe alphabet and not to the standard one.
    for (const std::string bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "YW-j", "YWJj="}) {
        EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
    }
    auto file = MustUnmarshal<ConfigCenterFile>(R"({"content":"YWJj"})");
    EXPECT_EQ(file.Content.data(), "abc");
    EXPECT_FALSE(Unmarshal<ConfigCenterFile>(R"({"content":"not base64!"})").has_value());
    EXPECT_TRUE(MustUnmarshal<ConfigCenterFile>(R"({"content":null})").Content.absent());

    struct TimeCase {
        std::string in;
        std::string out;
    };
    // The offset given is kept, not converted to UTC, except that +00:00 is written as Z. Trailing
    // zeros of the fraction go, .120 becoming .12, and digits beyond the ninth are dropped, so a
    // fraction of 0.0000000001 disappears. Lower-case t and z are read but written as capitals.
    const TimeCase time_cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2024-02-29T23:59:59.123456789+01:00", "2024-02-29T23:59:59.123456789+01:00"},
        {"2024-02-29T23:59:59.120+00:00", "2024-02-29T23:59:59.12Z"},
        {"1969-12-31T23:59:59.5-05:30", "1969-12-31T23:59:59.5-05:30"},
        {"2023-06-01t08:00:00.0000000001z", "2023-06-01T08:00:00Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : time_cases) {
        SCOPED_TRACE(c.in);
        auto t = ParseRFC3339(c.in);
        ASSERT_TRUE(t.has_value()) << t.error().message;
        auto text = FormatRFC3339(*t);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.out);
    }
    const auto moment = ParseRFC3339("2024-02-29T23:59:59+01:00");
    // seconds counts from 1970 in UTC with the offset taken off: 23:59:59+01:00 is 22:59:59Z, that
    // is 1709164800 for the start of the day plus 82799.
    EXPECT_EQ(moment->seconds, 1709247599);
    EXPECT_TRUE(Timestamp().IsZero());
    // Each text breaks one rule: a day, month, hour, minute or second out of range, a missing
    // offset, a blank in place of the T, a point without digits, a one-digit offset hour, trailing
    // text, or a two-digit year. Second 60 is refused too, so leap seconds cannot be read.
    for (const std::string bad :
         {"2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-01-01T24:00:00Z", "2023-01-01T00:60:00Z",
          "2023-01-01T00:00:60Z", "2023-01-01T00:00:00", "2023-01-01 00:00:00Z", "2023-01-01T00:00:00.Z",
          "2023-01-01T00:00:00+1:00", "2023-01-01T00:00:00Zx", "23-01-01T00:00:00Z"}) {
        EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
    }
    APIKey key;
    EXPECT_NE(MustMarshal(key).find(R"("createdAt":"0001-01-01T00:00:00Z")"), std::string::npos);
    // Such a year needs five digits, which the format has no room for, so writing the whole record
    // fails.
    key.CreatedAt.seconds = 300000000000;  // beyond the year 9999
    EXPECT_FALSE(Marshal(key).has_value());
    EXPECT_FALSE(Unmarshal<APIKey>(R"({"createdAt":"yesterday"})").has_value());
    EXPECT_FALSE(Unmarshal<APIKey>(R"({"createdAt":0})").has_value());
}

TEST(JsonMaps, KeysInByteOrderAndIntegerKeysChecked) {
    using ActionMap = std::map<std::int64_t, std::int64_t>;
    // The map itself iterates by number as -1, 2, 10, but the members must be ordered by the text
    // of their keys, where "10" comes before "2". Writing them in iteration order would break
    // this.
    const ActionMap actions{{2, 20}, {10, 100}, {-1, 5}};
    EXPECT_EQ(MustMarshal(actions), R"({"-1":5,"10":100,"2":20})");
    EXPECT_EQ(MustMarshal(std::map<std::int64_t, std::int64_t>{}), "{}");
    EXPECT_EQ(MustUnmarshal<ActionMap>(R"({"-1":5,"10":100,"2":20})"), actions);
    EXPECT_FALSE(Unmarshal<ActionMap>(R"({"x":1})").has_value());
    EXPECT_FALSE(Unmarshal<ActionMap>(R"({"1":1.5})").has_value());
    using NameMap = std::map<std::string, std::int64_t>;
    const NameMap named{{"b", 2}, {"a<", 1}};
    EXPECT_EQ(MustMarshal(named), R"({"a\u003c":1,"b":2})");
    EXPECT_EQ(MustUnmarshal<NameMap>(R"({"b":2,"a<":1})"), named);
}

TEST(JsonSecurityViewProfiles, PassEveryTextListThroughUnchanged) {
    // Only lists of texts with at least one entry come through; the empty list, null, the list of
    // numbers and the object are dropped without an error. Those kept stay in the order of the
    // input, "switch" before "ap", unlike the sorted members of a map.
    const std::string in =
        R"({"profiles":{"switch":["a","b"],"Router":[],"gw":null,"nums":[1],"obj":{},"ap":["x<"]},"site_id":"s"})";
    auto items = MustUnmarshal<SecurityViewItems>(in);
    EXPECT_EQ(MustMarshal(items), R"({"profiles":{"switch":["a","b"],"ap":["x\u003c"]},"site_id":"s"})");
    EXPECT_EQ(MustMarshal(SecurityViewItems()), R"({"profiles":{},"site_id":""})");
    // The tolerance for odd shapes applies to the entries only; profiles itself has to be an
    // object.
    EXPECT_FALSE(Unmarshal<SecurityViewItems>(R"({"profiles":[]})").has_value());
}

TEST(JsonIndent, DataDirectoryLayout) {
    std::vector<Syslog> syslog{{514, "s1"}};
    auto out = MarshalIndent(syslog);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "[\n {\n  \"port\": 514,\n  \"site_id\": \"s1\"\n }\n]");
    EXPECT_EQ(*MarshalIndent(List<Syslog>()), "null");
    EXPECT_EQ(*MarshalIndent(std::vector<Syslog>()), "[]");

    Notification n;
    // Present but empty, so that the indented form shows [] on one line, next to a filled list
    // that takes a line for each entry.
    n.Items.emplace();
    n.Actions = std::vector<std::int64_t>{1, 2};
    EXPECT_EQ(*MarshalIndent(n),
              "{\n \"type\": 0,\n \"name\": \"\",\n \"email_content\": \"\",\n \"items\": [],\n"
              " \"actions\": [\n  1,\n  2\n ],\n \"site_id\": \"\"\n}");
    Access access;
    // A loose value inside a record carries on at the record's depth, and its members are sorted,
    // "e" before "k" although given the other way round.
    access.Password = Any::Object({{"k", Any::List({Any::Number(1)})}, {"e", Any::Object({})}});
    const std::string indented = *MarshalIndent(access);
    EXPECT_NE(indented.find("\"password\": {\n  \"e\": {},\n  \"k\": [\n   1\n  ]\n },"), std::string::npos)
        << indented;
}

}  // namespace
}  // namespace kmt::entity
