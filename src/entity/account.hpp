// Account records of the new server's second generation: login answer, users and roles.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// Nested under AdditionalPerms as its "profiles" member. A null or missing list is not the same as
// an empty one: the writer gives null for an absent list and [] for a present one without
// elements.
struct AdditionalPermsProfiles {
    List<std::int64_t> ManageGroups;
};
// The JSON codec finds a record's layout through this overload, chosen by the tag type. A field
// left out of the table is neither written nor read, so a new member needs an entry here as well.
inline const meta::TypeInfo& Describe(meta::Tag<AdditionalPermsProfiles>) {
    using R = AdditionalPermsProfiles;
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const meta::TypeInfo t =
        meta::Record("AdditionalPermsProfiles", {meta::F<&R::ManageGroups>("manage_groups")});
    return t;
}

// The member is written even when nothing was granted: with defaults it comes out with home_group
// 0 and a nested profiles object, because neither field may be omitted.
struct AdditionalPerms {
    std::int64_t HomeGroup = 0;
    AdditionalPermsProfiles Profiles;
};
inline const meta::TypeInfo& Describe(meta::Tag<AdditionalPerms>) {
    using R = AdditionalPerms;
    using meta::F;
    // The strings are the names in the JSON text; the C++ member names do not reach it. Members
    // are written in the order of this list.
    static const meta::TypeInfo t =
        meta::Record("AdditionalPerms", {F<&R::HomeGroup>("home_group"), F<&R::Profiles>("profiles")});
    return t;
}

// The short form of a user inside a role. It carries no roles of its own, which keeps VornuRole
// and VornuUser from containing each other without end.
struct VornuRoleUser {
    std::string ID;
    std::string Name;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuRoleUser>) {
    using R = VornuRoleUser;
    using meta::F;
    static const meta::TypeInfo t = meta::Record("VornuRoleUser", {F<&R::ID>("id"), F<&R::Name>("name")});
    return t;
}

// Used both in the role list and inside each user. The role's identifier is an integer while a
// user's is text, so the two cannot be exchanged: the reader refuses a quoted number for an
// integer field.
struct VornuRole {
    std::int64_t ID = 0;
    std::string Name;
    std::string Description;
    List<std::string> Permissions;
    // The users holding the role, in the short form.
    List<VornuRoleUser> Users;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuRole>) {
    using R = VornuRole;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("VornuRole", {F<&R::ID>("id"), F<&R::Name>("name"), F<&R::Description>("description"),
                                   F<&R::Permissions>("permissions"), F<&R::Users>("users")});
    return t;
}

// One entry of the user list. VornuLoginUser repeats these members except Flag, so a change to a
// shared member has to be made in both records and both tables.
struct VornuUser {
    std::string ID;
    // Read from RFC 3339 text; a JSON null leaves the value it had.
    Timestamp CreatedAt;
    std::string Name;
    std::string Email;
    // Held as a loose value, so text, null or any other JSON kind is accepted and written back as
    // that kind.
    Any Description;
    List<VornuRole> Roles;
    bool IsActive = false;
    Timestamp PasswordChangedAt;
    // The type is qualified because the member has the same name and would otherwise hide it
    // inside this record.
    entity::AdditionalPerms AdditionalPerms;
    std::string Flag;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuUser>) {
    using R = VornuUser;
    using meta::F;
    // Only flag may be left out, when it is empty; the other members are written even at their
    // zero values.
    static const meta::TypeInfo t = meta::Record(
        "VornuUser", {F<&R::ID>("id"), F<&R::CreatedAt>("createdAt"), F<&R::Name>("name"),
                      F<&R::Email>("email"), F<&R::Description>("description"), F<&R::Roles>("roles"),
                      F<&R::IsActive>("isActive"), F<&R::PasswordChangedAt>("passwordChangedAt"),
                      F<&R::AdditionalPerms>("additionalPerms"), F<&R::Flag>("flag", meta::k_omit_empty)});
    return t;
}

// The user inside the login answer: VornuUser's members from ID to AdditionalPerms.
struct VornuLoginUser {
    std::string ID;
    Timestamp CreatedAt;
    std::string Name;
    std::string Email;
    Any Description;
    List<VornuRole> Roles;
    bool IsActive = false;
    Timestamp PasswordChangedAt;
    entity::AdditionalPerms AdditionalPerms;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuLoginUser>) {
    using R = VornuLoginUser;
    using meta::F;
    // There is no entry for flag, so the reader skips such a member if the login answer has one.
    static const meta::TypeInfo t = meta::Record(
        "VornuLoginUser",
        {F<&R::ID>("id"), F<&R::CreatedAt>("createdAt"), F<&R::Name>("name"), F<&R::Email>("email"),
         F<&R::Description>("description"), F<&R::Roles>("roles"), F<&R::IsActive>("isActive"),
         F<&R::PasswordChangedAt>("passwordChangedAt"), F<&R::AdditionalPerms>("additionalPerms")});
    return t;
}

// The payload of the login answer: the token together with the user it was given to.
struct VornuLoginData {
    std::string Token;
    VornuLoginUser User;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuLoginData>) {
    using R = VornuLoginData;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("VornuLoginData", {F<&R::Token>("token"), F<&R::User>("user")});
    return t;
}

// The answer to the second-generation login.
struct VornuLoginResp {
    // Stays 0 when the answer has no code member, so 0 alone does not prove that the server sent
    // one.
    std::int64_t Code = 0;
    std::string Message;
    VornuLoginData Data;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuLoginResp>) {
    using R = VornuLoginResp;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("VornuLoginResp", {F<&R::Code>("code"), F<&R::Message>("message"), F<&R::Data>("data")});
    return t;
}

// The answer to the user list.
struct VornuUsers {
    std::int64_t Code = 0;
    std::string Message;
    List<VornuUser> Data;
    // Read from the answer as it stands; nothing here ties it to the number of elements in Data.
    std::int64_t Count = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuUsers>) {
    using R = VornuUsers;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "VornuUsers",
        {F<&R::Code>("code"), F<&R::Message>("message"), F<&R::Data>("data"), F<&R::Count>("count")});
    return t;
}

// The answer to the role list.
struct VornuRolesResp {
    std::int64_t Code = 0;
    std::string Message;
    List<VornuRole> Data;
    std::int64_t Count = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<VornuRolesResp>) {
    using R = VornuRolesResp;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "VornuRolesResp",
        {F<&R::Code>("code"), F<&R::Message>("message"), F<&R::Data>("data"), F<&R::Count>("count")});
    return t;
}

}  // namespace kmt::entity
