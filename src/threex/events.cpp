// Event reads: actions, notifications, jobs and custom events with their devices' addresses.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/format.hpp"
#include "net/url.hpp"
#include "threex/threex.hpp"

namespace kmt::threex {
namespace {

// A whole text that reads as a signed decimal integer within 64 bits ("+12", "-3", "7").
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (k_min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == k_min) return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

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
    auto devices = GetAllDevices();
    if (!devices) return devices.error();
    if (!events->has_value() || !devices->has_value()) return events;
    for (auto& event : events->value()) {
        if (!event.Devices) continue;
        for (const auto& text : *event.Devices) {
            const auto id = parseDecimal(text);
            if (!id) continue;
            for (const auto& device : devices->value()) {
                if (device.ID != *id) continue;
                if (!event.DevicesIP) event.DevicesIP.emplace();
                event.DevicesIP->push_back(device.IP);
                break;
            }
        }
    }
    return events;
}

}  // namespace kmt::threex
