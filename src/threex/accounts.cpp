// The legacy server's users, each with its preference record.
#include "base/format.hpp"
#include "net/url.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {

Result<std::pair<entity::List<entity::User>, entity::List<entity::Preference>>> ThreeX::GetUsers() {
    auto users = getJSON<entity::List<entity::User>>("/api/users");
    if (!users) return users.error();
    entity::List<entity::Preference> preferences;
    if (users->has_value()) {
        preferences.emplace();
        for (const auto& user : users->value()) {
            auto list = getJSON<entity::List<entity::Preference>>(
                Sprintf("/api/users/%s/preferences", net::EscapePathSegment(user.Username)));
            if (!list) return list.error();
            // A user without a preference record keeps an empty one, so the lists stay parallel.
            preferences->push_back(list->has_value() && !list->value().empty() ? list->value().front()
                                                                               : entity::Preference{});
        }
    }
    return std::pair{std::move(users.value()), std::move(preferences)};
}

}  // namespace kmt::threex
