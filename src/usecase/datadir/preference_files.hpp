// The fifteen preference files of the data directory, read together, and the ten settings the
// import writes from them: each setting is written from the first record of each of its files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/kinds.hpp"
#include "usecase/ports/sorn.hpp"

namespace kmt::usecase {

template <class T>
struct PreferenceFile {
    DataFile<T> source;
    entity::List<T> list;  // as the file holds it
    std::vector<T> records;

    bool Empty() const { return records.empty(); }
};

struct PreferenceFiles {
    PreferenceFile<entity::Preference> preference{k_preferenceFile};
    PreferenceFile<entity::Access> access{k_accessFile};
    PreferenceFile<entity::Background> background{k_backgroundFile};
    PreferenceFile<entity::PasswordPolicy> passwordPolicy{k_passwordPolicyFile};
    PreferenceFile<entity::Suppress> suppress{k_suppressFile};
    PreferenceFile<entity::DeviceAlias> deviceAlias{k_deviceAliasFile};
    PreferenceFile<entity::LinkThresholds> linkThresholds{k_linkThresholdsFile};
    PreferenceFile<entity::LinkColors> linkColors{k_linkColorsFile};
    PreferenceFile<entity::ManagementInterfaces> managementInterfaces{k_managementInterfacesFile};
    PreferenceFile<entity::Syslog> syslog{k_syslogFile};
    PreferenceFile<entity::SyslogStatus> syslogStatus{k_syslogStatusFile};
    PreferenceFile<entity::Email> email{k_emailFile};
    PreferenceFile<entity::SecurityView> securityView{k_securityViewFile};
    PreferenceFile<entity::SecurityViewItems> securityViewItems{k_securityViewItemsFile};
    PreferenceFile<entity::BottomLabel> bottomLabel{k_bottomLabelFile};
};

// Reads and decodes every file, in the order above; the first that fails stops it. With
// `missing_is_empty` a file that is not there holds nothing; otherwise it fails.
Result<PreferenceFiles> ReadPreferenceFiles(const std::string& data_path, bool missing_is_empty = false);

// One setting the import writes.
struct Setting {
    std::string_view key;    // its stable id: that of its first write
    std::string_view name;   // "password policy", ...
    std::string_view empty;  // the first of its files without a record; empty when none is
    // The writes it takes, in their order. The security view settings send each of their two
    // records only when its file holds one.
    std::vector<Write> writes;
};

// The ten settings, in the order the import writes them.
std::vector<Setting> Settings(const PreferenceFiles& files);

// The one call of the new server's client that writes a setting whose files hold its records
// (each write is built from the first record of each of its files), for the import to send and
// its decisions to rehearse.
Result<void> WriteSetting(Sorn& sorn, const Setting& setting, const PreferenceFiles& files);

}  // namespace kmt::usecase
