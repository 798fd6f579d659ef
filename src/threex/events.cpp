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
// getSiteList puts the escaped site identifier in place of %s, so this read and its siblings work
// only once the client has found its site.
Result<entity::List<entity::Action>> ThreeX::GetActions() {
    return getSiteList<entity::Action>("/api/actions/site/%s");
}

Result<entity::List<entity::Notification>> ThreeX::GetNotifications() {
    return getSiteList<entity::Notification>("/api/notifications/site/%s");
}

Result<entity::List<entity::Job>> ThreeX::GetJobs() {
    return getSiteList<entity::Job>("/api/jobSchedulers/site/%s");
}

// Adds to each event the addresses of the devices it names by identifier. A failure of either read
// fails the whole call.
Result<entity::List<entity::CustomEvent>> ThreeX::GetCustomEvent() {
    auto events = getSiteList<entity::CustomEvent>("/api/sites/site/%s/preferences/custom_events");
    if (!events) return events.error();
    auto devices = getDeviceAddresses();
    if (!devices) return devices.error();
    // With either list absent there is nothing to match, and the events go back as they came.
    if (!events->has_value() || !devices->has_value()) return events;
    // The index keeps pointers into devices, which must stay alive and unchanged while it is used.
    const DeviceIndex index(devices->value());
    for (auto& event : events->value()) {
        if (!event.Devices) continue;
        for (const auto& text : *event.Devices) {
            // "+7" is read as 7; text that is no decimal number is skipped.
            const auto id = ParseDecimal(text, PlusSign::Accepted);
            if (!id) continue;
            // The first device with that identifier.
            const auto found = index.Find(*id);
            if (found.empty()) continue;
            // Created on the first hit, so an event without one keeps it absent. Skipped entries
            // leave no gap, so positions need not match Devices.
            if (!event.DevicesIP) event.DevicesIP.emplace();
            event.DevicesIP->push_back(found.front()->IP);
        }
    }
    return events;
}

}  // namespace kmt::threex
