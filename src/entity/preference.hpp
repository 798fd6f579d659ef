// Site and user preference records: read from the legacy server, stored in the data directory
// and sent to the new server. All but Preference and PasswordPolicy carry their site.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// Display preferences of one user; also the site preference of preference.json.
struct Preference {
    std::int64_t TopologyStyle = 0;
    bool ShowPoe = false;
    std::string Language;
    std::int64_t BottomLabel = 0;
    std::int64_t DevicePanelSize = 0;
    std::string UIProfile;
    std::int64_t TableSpacing = 0;
    std::int64_t TopologyTextSize = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<Preference>) {
    using R = Preference;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "Preference", {F<&R::TopologyStyle>("topology_style"), F<&R::ShowPoe>("show_poe"),
                       F<&R::Language>("language"), F<&R::BottomLabel>("bottom_label"),
                       F<&R::DevicePanelSize>("device_panel_size"), F<&R::UIProfile>("ui_profile"),
                       F<&R::TableSpacing>("table_spacing"), F<&R::TopologyTextSize>("topology_text_size")});
    return t;
}

// The site-wide default access settings for devices (access.json).
struct Access {
    std::int64_t IcmpPollingInterval = 0;
    std::int64_t SnmpPollingInterval = 0;
    std::int64_t IcmpUnreachableWarningThreshold = 0;
    std::int64_t SnmpUnreachableWarningThreshold = 0;
    std::string SiteID;
    std::string Username;  // device login user
    Any Password;          // made text by the legacy client when read
    std::int64_t SnmpVersion = 0;
    std::string SnmpGetCommunity;
    std::string SnmpSetCommunity;
    std::int64_t Snmpv3SecurityLevel = 0;
    std::int64_t Snmpv3AuthenticationType = 0;
    std::string SnmpUsername;
    Any SnmpPassword;         // kept as decoded
    Any Snmpv3EncryptionKey;  // kept as decoded
    std::int64_t Snmpv3PrivacyProtocol = 0;
    std::int64_t SnmpPort = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<Access>) {
    using R = Access;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "Access",
        {F<&R::IcmpPollingInterval>("icmp_polling_interval"),
         F<&R::SnmpPollingInterval>("snmp_polling_interval"),
         F<&R::IcmpUnreachableWarningThreshold>("icmp_unreachable_warning_threshold"),
         F<&R::SnmpUnreachableWarningThreshold>("snmp_unreachable_warning_threshold"),
         F<&R::SiteID>("site_id"), F<&R::Username>("username"), F<&R::Password>("password"),
         F<&R::SnmpVersion>("snmp_version"), F<&R::SnmpGetCommunity>("snmp_get_community"),
         F<&R::SnmpSetCommunity>("snmp_set_community"), F<&R::Snmpv3SecurityLevel>("snmpv3_security_level"),
         F<&R::Snmpv3AuthenticationType>("snmpv3_authentication_type"), F<&R::SnmpUsername>("snmp_username"),
         F<&R::SnmpPassword>("snmp_password"), F<&R::Snmpv3EncryptionKey>("snmpv3_encryption_key"),
         F<&R::Snmpv3PrivacyProtocol>("snmpv3_privacy_protocol"), F<&R::SnmpPort>("snmp_port")});
    return t;
}

// Background colour of the topology view (background.json).
struct Background {
    std::string BackgroundColor;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Background>) {
    using R = Background;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("Background", {F<&R::BackgroundColor>("background_color"), F<&R::SiteID>("site_id")});
    return t;
}

// Password rules of the site's accounts (passwordPolicy.json); no site member.
struct PasswordPolicy {
    bool HasDigits = false;
    bool MixedCase = false;
    bool HasSpecialChars = false;
    std::int64_t MinPasswordLength = 0;
    bool EnablePasswordStrengthCheck = false;
};
inline const meta::TypeInfo& Describe(meta::Tag<PasswordPolicy>) {
    using R = PasswordPolicy;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "PasswordPolicy",
        {F<&R::HasDigits>("has_digits"), F<&R::MixedCase>("mixed_case"),
         F<&R::HasSpecialChars>("has_special_chars"), F<&R::MinPasswordLength>("min_password_length"),
         F<&R::EnablePasswordStrengthCheck>("enable_password_strength_check")});
    return t;
}

// The login page's messages.
struct Messages {
    std::string Success;
    std::string Fail;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Messages>) {
    using R = Messages;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("Messages", {F<&R::Success>("success"), F<&R::Fail>("fail"), F<&R::SiteID>("site_id")});
    return t;
}

// Which login warnings are suppressed (suppress.json).
struct Suppress {
    bool LoginFail = false;
    bool DefaultPassword = false;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Suppress>) {
    using R = Suppress;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("Suppress", {F<&R::LoginFail>("login_fail"), F<&R::DefaultPassword>("default_password"),
                                  F<&R::SiteID>("site_id")});
    return t;
}

// How device aliases are composed (deviceAlias.json).
struct DeviceAlias {
    std::int64_t Prefix = 0;
    std::int64_t Postfix = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<DeviceAlias>) {
    using R = DeviceAlias;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "DeviceAlias", {F<&R::Prefix>("prefix"), F<&R::Postfix>("postfix"), F<&R::SiteID>("site_id")});
    return t;
}

// Severities and thresholds of link events: the site-wide set (linkThresholds.json) and the set
// of one link (link_threshold_<id>.json, ID being the link's identifier).
struct LinkThresholds {
    std::int64_t ID = 0;
    // The eighteen threshold values proper, from LinkDownSeverity to SfpVoltOverThreshold.
    std::int64_t LinkDownSeverity = 0;
    std::int64_t LinkUpSeverity = 0;
    std::int64_t BandwidthOverSeverity = 0;
    std::int64_t BandwidthOverThreshold = 0;
    std::int64_t BandwidthBelowSeverity = 0;
    std::int64_t BandwidthBelowThreshold = 0;
    std::int64_t PacketErrorSeverity = 0;
    std::int64_t PacketErrorThreshold = 0;
    std::int64_t SfpTxBelowSeverity = 0;
    std::int64_t SfpTxBelowThreshold = 0;
    std::int64_t SfpRxBelowSeverity = 0;
    std::int64_t SfpRxBelowThreshold = 0;
    std::int64_t SfpTempOverSeverity = 0;
    std::int64_t SfpTempOverThreshold = 0;
    std::int64_t SfpVoltBelowSeverity = 0;
    std::int64_t SfpVoltBelowThreshold = 0;
    std::int64_t SfpVoltOverSeverity = 0;
    std::int64_t SfpVoltOverThreshold = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<LinkThresholds>) {
    using R = LinkThresholds;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("LinkThresholds", {F<&R::ID>("id"),
                                        F<&R::LinkDownSeverity>("link_down_severity"),
                                        F<&R::LinkUpSeverity>("link_up_severity"),
                                        F<&R::BandwidthOverSeverity>("bandwidth_over_severity"),
                                        F<&R::BandwidthOverThreshold>("bandwidth_over_threshold"),
                                        F<&R::BandwidthBelowSeverity>("bandwidth_below_severity"),
                                        F<&R::BandwidthBelowThreshold>("bandwidth_below_threshold"),
                                        F<&R::PacketErrorSeverity>("packet_error_severity"),
                                        F<&R::PacketErrorThreshold>("packet_error_threshold"),
                                        F<&R::SfpTxBelowSeverity>("sfp_tx_below_severity"),
                                        F<&R::SfpTxBelowThreshold>("sfp_tx_below_threshold"),
                                        F<&R::SfpRxBelowSeverity>("sfp_rx_below_severity"),
                                        F<&R::SfpRxBelowThreshold>("sfp_rx_below_threshold"),
                                        F<&R::SfpTempOverSeverity>("sfp_temp_over_severity"),
                                        F<&R::SfpTempOverThreshold>("sfp_temp_over_threshold"),
                                        F<&R::SfpVoltBelowSeverity>("sfp_volt_below_severity"),
                                        F<&R::SfpVoltBelowThreshold>("sfp_volt_below_threshold"),
                                        F<&R::SfpVoltOverSeverity>("sfp_volt_over_severity"),
                                        F<&R::SfpVoltOverThreshold>("sfp_volt_over_threshold"),
                                        F<&R::SiteID>("site_id")});
    return t;
}

// Colours of links by redundancy protocol and state (linkColors.json).
struct LinkColors {
    std::string RstpColor;
    std::string ZarnRingColor;
    std::string ZarnRingV2Color;
    std::string ZarnChainColor;
    std::string HsrColor;
    std::string PrpLanAColor;
    std::string PrpLanBColor;
    std::string SiteID;
    std::string PoeColor;
    std::string LinkUpColor;
    std::string LinkDownColor;
};
inline const meta::TypeInfo& Describe(meta::Tag<LinkColors>) {
    using R = LinkColors;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "LinkColors",
        {F<&R::RstpColor>("rstp_color"), F<&R::ZarnRingColor>("zarn_ring_color"),
         F<&R::ZarnRingV2Color>("zarn_ring_v2_color"), F<&R::ZarnChainColor>("zarn_chain_color"),
         F<&R::HsrColor>("hsr_color"), F<&R::PrpLanAColor>("prp_lan_a_color"),
         F<&R::PrpLanBColor>("prp_lan_b_color"), F<&R::SiteID>("site_id"), F<&R::PoeColor>("poe_color"),
         F<&R::LinkUpColor>("link_up_color"), F<&R::LinkDownColor>("link_down_color")});
    return t;
}

// Default ports of the devices' management interfaces (managementInterfaces.json).
struct ManagementInterfaces {
    std::int64_t Telnet = 0;
    std::int64_t SSH = 0;
    std::int64_t HTTP = 0;
    std::int64_t HTTPS = 0;
    std::int64_t DefaultWebProtocol = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<ManagementInterfaces>) {
    using R = ManagementInterfaces;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("ManagementInterfaces",
                     {F<&R::Telnet>("telnet"), F<&R::SSH>("ssh"), F<&R::HTTP>("http"), F<&R::HTTPS>("https"),
                      F<&R::DefaultWebProtocol>("default_web_protocol"), F<&R::SiteID>("site_id")});
    return t;
}

// The port of the server's syslog receiver (syslog.json).
struct Syslog {
    std::int64_t Port = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Syslog>) {
    using R = Syslog;
    using meta::F;
    static const meta::TypeInfo t = meta::Record("Syslog", {F<&R::Port>("port"), F<&R::SiteID>("site_id")});
    return t;
}

// Whether the syslog receiver is on (syslogStatus.json).
struct SyslogStatus {
    bool Status = false;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<SyslogStatus>) {
    using R = SyslogStatus;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("SyslogStatus", {F<&R::Status>("status"), F<&R::SiteID>("site_id")});
    return t;
}

// The site's outgoing mail server (email.json); the password is kept as the server gives it.
struct Email {
    std::string Server;
    std::string Username;
    std::string Password;
    std::string Sender;
    std::int64_t Port = 0;
    std::int64_t EncryptType = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<Email>) {
    using R = Email;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("Email", {F<&R::Server>("server"), F<&R::Username>("username"),
                               F<&R::Password>("password"), F<&R::Sender>("sender"), F<&R::Port>("port"),
                               F<&R::EncryptType>("encrypt_type"), F<&R::SiteID>("site_id")});
    return t;
}

// The security view's colours.
struct SecurityViewColor {
    std::string High;
    std::string Medium;
    std::string Basic;
    std::string Open;
    std::string Passed;
    std::string Failed;
};
inline const meta::TypeInfo& Describe(meta::Tag<SecurityViewColor>) {
    using R = SecurityViewColor;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "SecurityViewColor", {F<&R::High>("high"), F<&R::Medium>("medium"), F<&R::Basic>("basic"),
                              F<&R::Open>("open"), F<&R::Passed>("passed"), F<&R::Failed>("failed")});
    return t;
}

// The security view's profile and colours (securityview.json).
struct SecurityView {
    std::int64_t Profile = 0;
    SecurityViewColor Color;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<SecurityView>) {
    using R = SecurityView;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "SecurityView", {F<&R::Profile>("profile"), F<&R::Color>("color"), F<&R::SiteID>("site_id")});
    return t;
}

// The check items of the security view, one list of text per device family. The servers fix
// the family keys; every member whose value is a list of text is kept under its own key, in the
// order it arrived, so the object passes from the legacy server to the new one unchanged. Empty
// lists are left out when written; members of other kinds are dropped.
struct SecurityViewProfiles {
    TextListMembers Families;
};
inline const meta::TypeInfo& Describe(meta::Tag<SecurityViewProfiles>) {
    using R = SecurityViewProfiles;
    // The record is the object itself: the one field has no key of its own.
    static const meta::TypeInfo t = meta::Record("SecurityViewProfiles", {meta::F<&R::Families>("")});
    return t;
}

// The security view's check items per device family (securityviewItem.json).
struct SecurityViewItems {
    SecurityViewProfiles Profiles;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<SecurityViewItems>) {
    using R = SecurityViewItems;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("SecurityViewItems", {F<&R::Profiles>("profiles"), F<&R::SiteID>("site_id")});
    return t;
}

// What the topology shows under each device (bottomLable.json).
struct BottomLabel {
    std::int64_t Type = 0;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<BottomLabel>) {
    using R = BottomLabel;
    using meta::F;
    static const meta::TypeInfo t =
        meta::Record("BottomLabel", {F<&R::Type>("type"), F<&R::SiteID>("site_id")});
    return t;
}

}  // namespace kmt::entity
