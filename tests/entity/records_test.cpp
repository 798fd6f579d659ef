/*
 * Checks the run-time descriptions that meta::TypeOf gives for entity records, and the decoding of
 * device lists from JSON text. The first test looks at the kind and fields of the descriptions;
 * the others pass literal JSON to Unmarshal and inspect the decoded values or the error. The tests
 * share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include "entity/entity.hpp"

namespace kmt::entity {
namespace {

// The views copy no text, so they are usable just as long as the keys in the description of T.
template <class T>
std::vector<std::string_view> Keys() {
    std::vector<std::string_view> keys;
    for (const auto& f : meta::TypeOf<T>().fields) keys.push_back(f.key);
    return keys;
}

TEST(RecordDescriptions, EveryRecordIsDescribed) {
    // Instantiating each description catches a record whose fields do not map to codec types.
    const meta::TypeInfo* all[] = {
        &meta::TypeOf<TalvikToken>(),
        &meta::TypeOf<SitInfo>(),
        &meta::TypeOf<User>(),
        &meta::TypeOf<Preference>(),
        &meta::TypeOf<Access>(),
        &meta::TypeOf<Background>(),
        &meta::TypeOf<PasswordPolicy>(),
        &meta::TypeOf<Messages>(),
        &meta::TypeOf<Suppress>(),
        &meta::TypeOf<DeviceAlias>(),
        &meta::TypeOf<LinkThresholds>(),
        &meta::TypeOf<LinkColors>(),
        &meta::TypeOf<ManagementInterfaces>(),
        &meta::TypeOf<Syslog>(),
        &meta::TypeOf<SyslogStatus>(),
        &meta::TypeOf<Email>(),
        &meta::TypeOf<SecurityView>(),
        &meta::TypeOf<SecurityViewItems>(),
        &meta::TypeOf<BottomLabel>(),
        &meta::TypeOf<Group>(),
        &meta::TypeOf<GroupBackground>(),
        &meta::TypeOf<Device>(),
        &meta::TypeOf<DeviceFromSorn>(),
        &meta::TypeOf<DeviceAccessSetting>(),
        &meta::TypeOf<Link>(),
        &meta::TypeOf<LinkGetFromSorn>(),
        &meta::TypeOf<NewLink>(),
        &meta::TypeOf<ConfigCenter>(),
        &meta::TypeOf<CustomEvent>(),
        &meta::TypeOf<CustomEventReturn>(),
        &meta::TypeOf<Action>(),
        &meta::TypeOf<Notification>(),
        &meta::TypeOf<Job>(),
        &meta::TypeOf<VornuLoginResp>(),
        &meta::TypeOf<VornuUsers>(),
        &meta::TypeOf<VornuRolesResp>(),
        &meta::TypeOf<VornuUser>(),
        &meta::TypeOf<APIKey>(),
    };
    // EXPECT lets the loop go on after a failure, and the streamed name tells which record failed.
    for (const auto* t : all) {
        EXPECT_EQ(t->kind, meta::Kind::Record) << t->name;
        EXPECT_FALSE(t->fields.empty()) << t->name;
    }
    // These counts are pinned by hand: adding or removing a described field in one of the three
    // records fails here until its number is changed too.
    EXPECT_EQ(Keys<Device>().size(), 32u);
    EXPECT_EQ(Keys<Link>().size(), 33u);
    EXPECT_EQ(Keys<DeviceAccessSetting>().size(), 23u);
}

TEST(DeviceAddresses, TakeTheIdentifierAndAddressesOfADeviceList) {
    // The pieces join into one JSON text. The first device carries nested, null and exponent
    // values under keys that DeviceAddress must skip; the second spells its keys in capitals,
    // which must match as well.
    const std::string list =
        R"([{"alias":"core","group":2,"id":7,"ip":"10.0.0.7","location":{"room":[1,"a"]},"mac":"00:11:22:33:44:55",)"
        R"("status":1,"x":-3.5e2,"snmp_password":null,"extra":[true,false,null]},{"ID":9,"IP":"10.0.0.9"}])";
    auto devices = Unmarshal<List<DeviceAddress>>(list);
    ASSERT_TRUE(devices) << devices.error().message;
    // Two layers are checked in turn: the decoding succeeded, then the list is present.
    ASSERT_TRUE(devices->has_value());
    ASSERT_EQ((*devices)->size(), 2u);
    EXPECT_EQ((**devices)[0].ID, 7);
    EXPECT_EQ((**devices)[0].IP, "10.0.0.7");
    EXPECT_EQ((**devices)[0].Mac, "00:11:22:33:44:55");
    EXPECT_EQ((**devices)[1].ID, 9);
    EXPECT_EQ((**devices)[1].IP, "10.0.0.9");
    // A key missing from the input leaves its string empty and is no error.
    EXPECT_EQ((**devices)[1].Mac, "");

    // JSON null decodes successfully to an absent list, which differs from both an error and an
    // empty list.
    auto absent = Unmarshal<List<DeviceAddress>>("null");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

TEST(DeviceAddresses, BreakLikeTheFullDeviceRecord) {
    // In order: a string for a number, a number for a string, an array for a string in the second
    // device, a missing comma, and an invalid escape in the value of "other".
    for (const char* list : {R"([{"id":"7"}])", R"([{"ip":5}])", R"([{"id":1,"mac":"a"}, {"mac":[]}])",
                             R"([{"alias":"x" "id":1}])", R"([{"other":"\q"}])"}) {
        auto small = Unmarshal<List<DeviceAddress>>(list);
        auto full = Unmarshal<List<Device>>(list);
        ASSERT_FALSE(small) << list;
        ASSERT_FALSE(full) << list;
        EXPECT_EQ(small.error().message, full.error().message) << list;
    }
}

}  // namespace
}  // namespace kmt::entity
