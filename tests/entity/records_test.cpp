#include <gtest/gtest.h>

#include "entity/entity.hpp"

namespace kmt::entity {
namespace {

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
    for (const auto* t : all) {
        EXPECT_EQ(t->kind, meta::Kind::Record) << t->name;
        EXPECT_FALSE(t->fields.empty()) << t->name;
    }
    EXPECT_EQ(Keys<Device>().size(), 32u);
    EXPECT_EQ(Keys<Link>().size(), 33u);
    EXPECT_EQ(Keys<DeviceAccessSetting>().size(), 23u);
}

}  // namespace
}  // namespace kmt::entity
