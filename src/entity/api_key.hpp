// The API key record, as stored in both servers' databases and in api_keys.json.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// Creation appears twice in different forms: createdAt is RFC 3339 text and createTime an integer.
// Each is decoded from its own member and neither is derived from the other.
struct APIKey {
    std::int64_t AccessCount = 0;
    Timestamp CreatedAt;
    std::int64_t CreateTime = 0;
    bool IsRevoked = false;
    std::string Key;
    std::string Name;
    std::int64_t RevokedAt = 0;
    std::string Secret;
    Timestamp UpdatedAt;
    std::string Username;
    std::int64_t ViolationCount = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<APIKey>) {
    using R = APIKey;
    using meta::F;
    // No entry may be omitted, so all eleven members are written even when zero, false or empty.
    // On reading, missing members keep the values the record already had.
    static const meta::TypeInfo t =
        meta::Record("APIKey", {F<&R::AccessCount>("accessCount"), F<&R::CreatedAt>("createdAt"),
                                F<&R::CreateTime>("createTime"), F<&R::IsRevoked>("isRevoked"),
                                F<&R::Key>("key"), F<&R::Name>("name"), F<&R::RevokedAt>("revokedAt"),
                                F<&R::Secret>("secret"), F<&R::UpdatedAt>("updatedAt"),
                                F<&R::Username>("username"), F<&R::ViolationCount>("violationCount")});
    return t;
}

}  // namespace kmt::entity
