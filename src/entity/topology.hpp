// Topology records: groups with their backgrounds, devices with their access settings, links.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// One device group of the legacy server (groups.json); also what the new server is sent.
struct Group {
    std::int64_t ID = 0;  // legacy identifier, translated on import
    std::string Name;
    std::string Description;
    std::int64_t X = 0;  // position in the parent's map
    std::int64_t Y = 0;
    std::int64_t Severity = 0;
    std::int64_t ParentID = 0;
    std::string SiteID;
    std::string IconURL;  // the icon's name, also its file name in the data directory
};
inline const meta::TypeInfo& Describe(meta::Tag<Group>) {
    using R = Group;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "Group", {F<&R::ID>("id"), F<&R::Name>("name"), F<&R::Description>("description"), F<&R::X>("x"),
                  F<&R::Y>("y"), F<&R::Severity>("severity"), F<&R::ParentID>("parent_id"),
                  F<&R::SiteID>("site_id"), F<&R::IconURL>("icon_url", meta::k_omit_empty)});
    return t;
}

// The background image of one group's map (groupbackground.json).
struct GroupBackground {
    std::string Path;  // server path of the image, also its relative path in the data directory
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::int64_t Alpha = 0;
    std::int64_t Saturation = 0;
    std::int64_t Scale = 0;
    std::int64_t Size = 0;
    std::int64_t Rotate = 0;
    std::int64_t ID = 0;  // the group's identifier, set by the program
};
inline const meta::TypeInfo& Describe(meta::Tag<GroupBackground>) {
    using R = GroupBackground;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "GroupBackground",
        {F<&R::Path>("path"), F<&R::X>("x"), F<&R::Y>("y"), F<&R::Width>("width"), F<&R::Height>("height"),
         F<&R::Alpha>("alpha"), F<&R::Saturation>("saturation"), F<&R::Scale>("scale"), F<&R::Size>("size"),
         F<&R::Rotate>("rotate"), F<&R::ID>("id", meta::k_omit_empty)});
    return t;
}

// The access settings of one device (deviceAccessSetting.json).
struct DeviceAccessSetting {
    std::string IP;  // set by the program to the address asked for
    std::string SiteID;
    std::int64_t IcmpPollingInterval = 0;
    std::int64_t SnmpPollingInterval = 0;
    std::int64_t IcmpUnreachableWarningThreshold = 0;
    std::int64_t SnmpUnreachableWarningThreshold = 0;
    bool UseGlobalAccount = false;  // true: the device uses the site-wide account of Access
    std::string Username;
    Any Password;
    std::string SnmpUsername;
    Any SnmpPassword;
    std::int64_t SnmpPort = 0;
    std::int64_t SnmpVersion = 0;
    std::string ReadCommunity;
    std::string WriteCommunity;
    Any Snmpv3EncryptionKey;  // kept as decoded
    std::int64_t Snmpv3SecurityLevel = 0;
    std::int64_t Snmpv3PrivacyProtocol = 0;
    std::int64_t Snmpv3AuthenticationType = 0;
    // Never written to JSON nor read from it.
    std::int64_t TelnetEnabled = 0;
    bool SSHEnabled = false;
    bool HTTPEnabled = false;
    bool HTTPSEnabled = false;
    std::int64_t Telnet = 0;
    std::int64_t SSH = 0;
    std::int64_t HTTP = 0;
    std::int64_t HTTPS = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<DeviceAccessSetting>) {
    using R = DeviceAccessSetting;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "DeviceAccessSetting",
        {F<&R::IP>("ip"), F<&R::SiteID>("site_id"), F<&R::IcmpPollingInterval>("icmp_polling_interval"),
         F<&R::SnmpPollingInterval>("snmp_polling_interval"),
         F<&R::IcmpUnreachableWarningThreshold>("icmp_unreachable_warning_threshold"),
         F<&R::SnmpUnreachableWarningThreshold>("snmp_unreachable_warning_threshold"),
         F<&R::UseGlobalAccount>("use_global_account"), F<&R::Username>("username"),
         F<&R::Password>("password"), F<&R::SnmpUsername>("snmp_username"),
         F<&R::SnmpPassword>("snmp_password"), F<&R::SnmpPort>("snmp_port"),
         F<&R::SnmpVersion>("snmp_version"), F<&R::ReadCommunity>("read_community"),
         F<&R::WriteCommunity>("write_community"), F<&R::Snmpv3EncryptionKey>("snmpv3_encryption_key"),
         F<&R::Snmpv3SecurityLevel>("snmpv3_security_level"),
         F<&R::Snmpv3PrivacyProtocol>("snmpv3_privacy_protocol"),
         F<&R::Snmpv3AuthenticationType>("snmpv3_authentication_type"),
         // TelnetEnabled, SSHEnabled, HTTPEnabled and HTTPSEnabled are not written.
         F<&R::Telnet>("telnet"), F<&R::SSH>("ssh"), F<&R::HTTP>("http"), F<&R::HTTPS>("https")});
    return t;
}

// One device of the legacy server (devices.json), as sent to the new server on creation.
struct Device {
    std::string Alias;
    std::int64_t Group = 0;  // identifier of the device's group
    std::int64_t IcmpPollingInterval = 0;
    std::int64_t IcmpUnreachableWarningThreshold = 0;
    std::int64_t IconID = 0;
    std::string IconURL;
    std::int64_t ID = 0;  // legacy identifier
    std::string IP;       // the key by which the import matches devices
    std::string Location;
    std::string Mac;
    std::string Model;
    std::string PrphsrRole;
    std::string ReadCommunity;
    std::int64_t Redundancy = 0;
    std::int64_t RouterRole = 0;
    std::int64_t Severity = 0;
    std::string SiteID;
    std::string SnmpPassword;  // the display form of the access setting's value
    std::int64_t SnmpPollingInterval = 0;
    std::int64_t SnmpUnreachableWarningThreshold = 0;
    std::string SnmpUsername;
    std::int64_t SnmpVersion = 0;
    std::int64_t Snmpv3AuthenticationType = 0;
    std::string Snmpv3EncryptionKey;  // the display form of the access setting's value
    std::int64_t Snmpv3PrivacyProtocol = 0;
    std::int64_t Snmpv3SecurityLevel = 0;
    std::int64_t Status = 0;
    std::string Sysobjid;
    std::int64_t WirelessRole = 0;
    std::string WriteCommunity;
    std::int64_t X = 0;  // position in the group's map
    std::int64_t Y = 0;
    DeviceAccessSetting AccessSetting;  // not written; the export does not fill it
};

// What the reads that name devices by identifier need of the legacy device list: each device's
// identifier and addresses. Decoded under the name of the full record, so an answer that breaks in
// these members reads the same.
struct DeviceAddress {
    std::int64_t ID = 0;
    std::string IP;
    std::string Mac;
};

// One device in the new server's device list: Status is text there.
struct DeviceFromSorn {
    std::string Alias;
    std::int64_t Group = 0;
    std::int64_t IcmpPollingInterval = 0;
    std::int64_t IcmpUnreachableWarningThreshold = 0;
    std::int64_t IconID = 0;
    std::string IconURL;
    std::int64_t ID = 0;
    std::string IP;
    std::string Location;
    std::string Mac;
    std::string Model;
    std::string PrphsrRole;
    std::string ReadCommunity;
    std::int64_t Redundancy = 0;
    std::int64_t RouterRole = 0;
    std::int64_t Severity = 0;
    std::string SiteID;
    std::string SnmpPassword;
    std::int64_t SnmpPollingInterval = 0;
    std::int64_t SnmpUnreachableWarningThreshold = 0;
    std::string SnmpUsername;
    std::int64_t SnmpVersion = 0;
    std::int64_t Snmpv3AuthenticationType = 0;
    std::string Snmpv3EncryptionKey;
    std::int64_t Snmpv3PrivacyProtocol = 0;
    std::int64_t Snmpv3SecurityLevel = 0;
    std::string Status;
    std::string Sysobjid;
    std::int64_t WirelessRole = 0;
    std::string WriteCommunity;
    std::int64_t X = 0;
    std::int64_t Y = 0;
};

namespace meta_detail {
// The members a legacy device and a device of the new server's list share, in order; only the
// type of Status differs (an integer on the legacy server, text on the new one).
template <class R>
meta::TypeInfo DeviceRecord(std::string_view name) {
    using meta::F;
    return meta::Record(name, {F<&R::Alias>("alias"),
                               F<&R::Group>("group"),
                               F<&R::IcmpPollingInterval>("icmp_polling_interval"),
                               F<&R::IcmpUnreachableWarningThreshold>("icmp_unreachable_warning_threshold"),
                               F<&R::IconID>("icon_id"),
                               F<&R::IconURL>("icon_url"),
                               F<&R::ID>("id"),
                               F<&R::IP>("ip"),
                               F<&R::Location>("location"),
                               F<&R::Mac>("mac"),
                               F<&R::Model>("model"),
                               F<&R::PrphsrRole>("prphsr_role"),
                               F<&R::ReadCommunity>("read_community"),
                               F<&R::Redundancy>("redundancy"),
                               F<&R::RouterRole>("router_role"),
                               F<&R::Severity>("severity"),
                               F<&R::SiteID>("site_id"),
                               F<&R::SnmpPassword>("snmp_password"),
                               F<&R::SnmpPollingInterval>("snmp_polling_interval"),
                               F<&R::SnmpUnreachableWarningThreshold>("snmp_unreachable_warning_threshold"),
                               F<&R::SnmpUsername>("snmp_username"),
                               F<&R::SnmpVersion>("snmp_version"),
                               F<&R::Snmpv3AuthenticationType>("snmpv3_authentication_type"),
                               F<&R::Snmpv3EncryptionKey>("snmpv3_encryption_key"),
                               F<&R::Snmpv3PrivacyProtocol>("snmpv3_privacy_protocol"),
                               F<&R::Snmpv3SecurityLevel>("snmpv3_security_level"),
                               F<&R::Status>("status"),
                               F<&R::Sysobjid>("sysobjid"),
                               F<&R::WirelessRole>("wireless_role"),
                               F<&R::WriteCommunity>("write_community"),
                               F<&R::X>("x"),
                               F<&R::Y>("y")});
}
}  // namespace meta_detail

inline const meta::TypeInfo& Describe(meta::Tag<Device>) {
    // AccessSetting is not written.
    static const meta::TypeInfo t = meta_detail::DeviceRecord<Device>("Device");
    return t;
}
inline const meta::TypeInfo& Describe(meta::Tag<DeviceAddress>) {
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "Device", {F<&DeviceAddress::ID>("id"), F<&DeviceAddress::IP>("ip"), F<&DeviceAddress::Mac>("mac")});
    return t;
}
inline const meta::TypeInfo& Describe(meta::Tag<DeviceFromSorn>) {
    static const meta::TypeInfo t = meta_detail::DeviceRecord<DeviceFromSorn>("DeviceFromSorn");
    return t;
}

// One link of the legacy server (links.json); Speed is text there. The member order is the
// file's, irregular as it is.
struct Link {
    std::int64_t FromPort = 0;
    std::int64_t ID = 0;
    bool UseCustomLabel = false;
    std::int64_t Count = 0;
    std::int64_t Severity = 0;
    std::int64_t X1 = 0;
    std::int64_t FromDevice = 0;  // legacy device identifier
    std::int64_t Y6 = 0;
    std::int64_t Type = 0;
    std::string Duplex;
    std::int64_t Y5 = 0;
    std::int64_t ToDevice = 0;  // legacy device identifier
    std::string ToPortLabel;
    std::int64_t ToPort = 0;
    std::int64_t Redundancy = 0;
    std::int64_t Status = 0;
    std::int64_t X5 = 0;
    std::int64_t Group = 0;  // legacy group identifier
    std::int64_t Y2 = 0;
    std::int64_t X2 = 0;
    std::int64_t Y4 = 0;
    std::int64_t X3 = 0;
    std::string Speed;
    std::int64_t X4 = 0;
    std::int64_t X6 = 0;
    std::int64_t Y1 = 0;
    std::string RemoteVpnConnectionName;
    std::int64_t Y3 = 0;
    std::string VpnFromIP;
    std::string VpnToIP;
    std::string LocalVpnConnectionName;
    std::string FromPortLabel;
    std::string SiteID;
};

// One link in the new server's link list: Speed is an integer there.
struct LinkGetFromSorn {
    std::int64_t FromPort = 0;
    std::int64_t ID = 0;
    bool UseCustomLabel = false;
    std::int64_t Count = 0;
    std::int64_t Severity = 0;
    std::int64_t X1 = 0;
    std::int64_t FromDevice = 0;
    std::int64_t Y6 = 0;
    std::int64_t Type = 0;
    std::string Duplex;
    std::int64_t Y5 = 0;
    std::int64_t ToDevice = 0;
    std::string ToPortLabel;
    std::int64_t ToPort = 0;
    std::int64_t Redundancy = 0;
    std::int64_t Status = 0;
    std::int64_t X5 = 0;
    std::int64_t Group = 0;
    std::int64_t Y2 = 0;
    std::int64_t X2 = 0;
    std::int64_t Y4 = 0;
    std::int64_t X3 = 0;
    std::int64_t Speed = 0;
    std::int64_t X4 = 0;
    std::int64_t X6 = 0;
    std::int64_t Y1 = 0;
    std::string RemoteVpnConnectionName;
    std::int64_t Y3 = 0;
    std::string VpnFromIP;
    std::string VpnToIP;
    std::string LocalVpnConnectionName;
    std::string FromPortLabel;
    std::string SiteID;
};

namespace meta_detail {
// The members of both generations' links; only the type of Speed differs.
template <class R>
meta::TypeInfo LinkRecord(std::string_view name) {
    using meta::F;
    return meta::Record(name, {F<&R::FromPort>("from_port"),
                               F<&R::ID>("id"),
                               F<&R::UseCustomLabel>("use_custom_label"),
                               F<&R::Count>("count"),
                               F<&R::Severity>("severity"),
                               F<&R::X1>("x1"),
                               F<&R::FromDevice>("from_device"),
                               F<&R::Y6>("y6"),
                               F<&R::Type>("type"),
                               F<&R::Duplex>("duplex"),
                               F<&R::Y5>("y5"),
                               F<&R::ToDevice>("to_device"),
                               F<&R::ToPortLabel>("to_port_label"),
                               F<&R::ToPort>("to_port"),
                               F<&R::Redundancy>("redundancy"),
                               F<&R::Status>("status"),
                               F<&R::X5>("x5"),
                               F<&R::Group>("group"),
                               F<&R::Y2>("y2"),
                               F<&R::X2>("x2"),
                               F<&R::Y4>("y4"),
                               F<&R::X3>("x3"),
                               F<&R::Speed>("speed"),
                               F<&R::X4>("x4"),
                               F<&R::X6>("x6"),
                               F<&R::Y1>("y1"),
                               F<&R::RemoteVpnConnectionName>("remote_vpn_connection_name"),
                               F<&R::Y3>("y3"),
                               F<&R::VpnFromIP>("vpn_from_ip"),
                               F<&R::VpnToIP>("vpn_to_ip"),
                               F<&R::LocalVpnConnectionName>("local_vpn_connection_name"),
                               F<&R::FromPortLabel>("from_port_label"),
                               F<&R::SiteID>("site_id")});
}
}  // namespace meta_detail

inline const meta::TypeInfo& Describe(meta::Tag<Link>) {
    static const meta::TypeInfo t = meta_detail::LinkRecord<Link>("Link");
    return t;
}
inline const meta::TypeInfo& Describe(meta::Tag<LinkGetFromSorn>) {
    static const meta::TypeInfo t = meta_detail::LinkRecord<LinkGetFromSorn>("LinkGetFromSorn");
    return t;
}

// What the new server is sent to create a link.
struct NewLink {
    std::string FromDevice;
    std::string ToDevice;
    std::string FromPort;
    std::string ToPort;
    std::int64_t Group = 0;
};
inline const meta::TypeInfo& Describe(meta::Tag<NewLink>) {
    using R = NewLink;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "NewLink", {F<&R::FromDevice>("from_device"), F<&R::ToDevice>("to_device"),
                    F<&R::FromPort>("from_port"), F<&R::ToPort>("to_port"), F<&R::Group>("group")});
    return t;
}

}  // namespace kmt::entity
