// Event reads: actions, notifications, jobs and custom events with their devices' addresses.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/decimal.hpp"
#include "base/format.hpp"
#include "net/url.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
Result<entity::List<entity::Action>> ThreeX::GetActions() {
    return getJSON<entity::List<entity::Action>>(
        Sprintf("/api/actions/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Notification>> ThreeX::GetNotifications() {
    return getJSON<entity::List<entity::Notification>>(
        Sprintf("/api/notifications/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::Job>> ThreeX::GetJobs() {
    return getJSON<entity::List<entity::Job>>(
        Sprintf("/api/jobSchedulers/site/%s", net::EscapePathSegment(siteID_)));
}

Result<entity::List<entity::CustomEvent>> ThreeX::GetCustomEvent() {
    auto events = getJSON<entity::List<entity::CustomEvent>>(
        Sprintf("/api/sites/site/%s/preferences/custom_events", net::EscapePathSegment(siteID_)));
    if (!events) return events.error();
    auto devices = getDeviceAddresses();
    if (!devices) return devices.error();
    if (!events->has_value() || !devices->has_value()) return events;
    const DeviceIndex index(devices->value());
    for (auto& event : events->value()) {
        if (!event.Devices) continue;
        for (const auto& text : *event.Devices) {
            const auto id = ParseDecimal(text, PlusSign::Accepted);
            if (!id) continue;
            // The first device with that identifier.
            const auto found = index.Find(*id);
            if (found.empty()) continue;
            if (!event.DevicesIP) event.DevicesIP.emplace();
            event.DevicesIP->push_back(found.front()->IP);
        }
    }
    return events;
}

}  // namespace kmt::threex
