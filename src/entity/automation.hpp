// Event and automation records: custom events, actions, notifications and scheduled jobs.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// One user-defined event (customevent.json).
struct CustomEvent {
    // An integer here, while CustomEventReturn holds the new server's identifier as text.
    std::int64_t ID = 0;
    std::string Name;
    std::int64_t ThresholdType = 0;
    // Text, unlike the integer threshold_type beside it; a bare JSON number here fails to decode.
    std::string Threshold;
    bool Active = false;
    std::int64_t Severity = 0;
    std::string Description;
    std::string RecoveryDescription;
    std::int64_t Duration = 0;
    std::string SiteID;
    List<std::string> Devices;    // legacy device identifiers as decimal texts
    List<std::string> DevicesIP;  // the addresses of those devices, filled by the program
};
inline const meta::TypeInfo& Describe(meta::Tag<CustomEvent>) {
    using R = CustomEvent;
    using meta::F;
    // devicesIP departs from the underscore style of the other keys and is left out while empty,
    // so a record whose addresses were not filled in has no trace of it.
    static const meta::TypeInfo t = meta::Record(
        "CustomEvent", {F<&R::ID>("id"), F<&R::Name>("name"), F<&R::ThresholdType>("threshold_type"),
                        F<&R::Threshold>("threshold"), F<&R::Active>("active"), F<&R::Severity>("severity"),
                        F<&R::Description>("description"), F<&R::RecoveryDescription>("recovery_description"),
                        F<&R::Duration>("duration"), F<&R::SiteID>("site_id"), F<&R::Devices>("devices"),
                        F<&R::DevicesIP>("devicesIP", meta::k_omit_empty)});
    return t;
}

// The new server's answer for one created custom event.
struct CustomEventReturn {
    // Text, so an answer that sends the identifier as a bare number is refused with a type
    // mismatch.
    std::string ID;
    std::string Result;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<CustomEventReturn>) {
    using R = CustomEventReturn;
    using meta::F;
    // The result is carried as plain text; whoever reads the record has to interpret it.
    static const meta::TypeInfo t = meta::Record(
        "CustomEventReturn", {F<&R::ID>("id"), F<&R::Result>("result"), F<&R::SiteID>("site_id")});
    return t;
}

// One action that events can trigger (actions.json).
struct Action {
    std::int64_t ID = 0;  // legacy identifier, translated on import
    // Written even when 0, unlike the optional members further down.
    std::int64_t Type = 0;
    std::string Name;
    std::string Email;
    std::string SiteID;
    std::string Source;
    // Left out when 0, so after a write and a read a stored 0 and a missing value look the same.
    std::int64_t EventType = 0;
    std::string Description;
    std::string Filename;
    std::int64_t ImWebhook = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<Action>) {
    using R = Action;
    using meta::F;
    using meta::k_omit_empty;
    // id, type, name and site_id are present in any written action; the six others appear only
    // when they hold something. An action with just a name gives those four members and nothing
    // else.
    static const meta::TypeInfo t = meta::Record(
        "Action",
        {F<&R::ID>("id"), F<&R::Type>("type"), F<&R::Name>("name"), F<&R::Email>("email", k_omit_empty),
         F<&R::SiteID>("site_id"), F<&R::Source>("source", k_omit_empty),
         F<&R::EventType>("event_type", k_omit_empty), F<&R::Description>("description", k_omit_empty),
         F<&R::Filename>("filename", k_omit_empty), F<&R::ImWebhook>("im_webhook", k_omit_empty)});
    return t;
}

// One device of a notification rule.
struct NotificationItem {
    // An integer, where CustomEvent keeps its device identifiers as decimal texts.
    std::int64_t ID = 0;
    std::string DeviceIP;
};
inline const meta::TypeInfo& Describe(meta::Tag<NotificationItem>) {
    using R = NotificationItem;
    using meta::F;
    // device_ip has no omit note, so it is written as an empty string while unknown.
    static const meta::TypeInfo t =
        meta::Record("NotificationItem", {F<&R::ID>("id"), F<&R::DeviceIP>("device_ip")});
    return t;
}

// One notification rule (notification.json).
struct Notification {
    std::int64_t Type = 0;
    std::string Name;
    std::string EmailContent;
    // The devices the rule covers, each an object of identifier and address.
    List<NotificationItem> Items;
    List<std::int64_t> Actions;  // legacy action identifiers
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Notification>) {
    using R = Notification;
    using meta::F;
    // Both lists are written in any case: null when absent, [] when present but empty. The actions
    // are bare integers that refer to Action::ID, not nested action records.
    static const meta::TypeInfo t = meta::Record(
        "Notification", {F<&R::Type>("type"), F<&R::Name>("name"), F<&R::EmailContent>("email_content"),
                         F<&R::Items>("items"), F<&R::Actions>("actions"), F<&R::SiteID>("site_id")});
    return t;
}

// One scheduled job (job.json).
struct Job {
    // The legacy identifiers and the schedule are plain integers, and nothing in this record
    // checks their ranges.
    std::int64_t ID = 0;
    std::int64_t Hour = 0;
    std::int64_t Minute = 0;
    std::string Name;
    // An integer code. Inside Job the name Action means this member, so the record of that name
    // has to be written entity::Action here.
    std::int64_t Action = 0;
    std::int64_t Time = 0;
    std::int64_t Day = 0;
    std::int64_t Month = 0;
    std::int64_t Year = 0;
    std::int64_t DayOfWeek = 0;
    std::int64_t DayOfMonth = 0;
    std::int64_t Frequency = 0;
    std::string Description;
    // Device identifiers as integers, so a list of decimal texts like CustomEvent's cannot be
    // decoded into it.
    List<std::int64_t> Devices;
    std::string Filename;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Job>) {
    using R = Job;
    using meta::F;
    // Nothing is omitted: a job that uses only some of the schedule fields still writes the others
    // as 0.
    static const meta::TypeInfo t = meta::Record(
        "Job", {F<&R::ID>("id"), F<&R::Hour>("hour"), F<&R::Minute>("minute"), F<&R::Name>("name"),
                F<&R::Action>("action"), F<&R::Time>("time"), F<&R::Day>("day"), F<&R::Month>("month"),
                F<&R::Year>("year"), F<&R::DayOfWeek>("day_of_week"), F<&R::DayOfMonth>("day_of_month"),
                F<&R::Frequency>("frequency"), F<&R::Description>("description"), F<&R::Devices>("devices"),
                F<&R::Filename>("filename"), F<&R::SiteID>("site_id")});
    return t;
}

}  // namespace kmt::entity
