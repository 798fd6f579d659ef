// Config-center records: the stored configuration files of a site's devices.
#pragma once

#include <cstdint>
#include <string>

#include "entity/meta.hpp"
#include "entity/types.hpp"

namespace kmt::entity {

// One stored configuration file of one device.
struct ConfigCenterFile {
    std::string Filename;
    std::int64_t CreateTime = 0;
    std::int64_t LastUpdatedTime = 0;
    std::int64_t DeviceID = 0;  // legacy device identifier
    std::int64_t GroupID = 0;
    std::string IP;       // filled by the program from the device list
    std::string MacAddr;  // filled likewise
    Bytes Content;        // the file's content, fetched by the program
};
inline const meta::TypeInfo& Describe(meta::Tag<ConfigCenterFile>) {
    using R = ConfigCenterFile;
    using meta::F;
    using meta::k_omit_empty;
    static const meta::TypeInfo t =
        meta::Record("ConfigCenterFile",
                     {F<&R::Filename>("filename"), F<&R::CreateTime>("createTime"),
                      F<&R::LastUpdatedTime>("lastUpdatedTime"), F<&R::DeviceID>("device_id"),
                      F<&R::GroupID>("group_id"), F<&R::IP>("ip", k_omit_empty),
                      F<&R::MacAddr>("mac_addr", k_omit_empty), F<&R::Content>("content", k_omit_empty)});
    return t;
}

// The config-center records of one site (configcenter.json).
struct ConfigCenter {
    List<ConfigCenterFile> ConfigFiles;
    std::string SiteID;
};
inline const meta::TypeInfo& Describe(meta::Tag<ConfigCenter>) {
    using R = ConfigCenter;
    using meta::F;
    static const meta::TypeInfo t = meta::Record(
        "ConfigCenter", {F<&R::ConfigFiles>("config_files", meta::k_omit_empty), F<&R::SiteID>("site_id")});
    return t;
}

}  // namespace kmt::entity
