// ImportUseCase: what the import front ends drive, one operation per kind of data.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/result.hpp"

namespace kmt::usecase {

class ImportUseCase {
public:
    virtual ~ImportUseCase() = default;
    virtual Result<void> Done() = 0;
    virtual Result<std::map<std::string, std::int64_t>> GetNewDeviceIDMap() = 0;
    virtual Result<void> ImportAPIKeys() = 0;
    virtual Result<void> ImportDevice() = 0;
    virtual Result<void> ImportJob() = 0;
    virtual Result<void> ImportLinks() = 0;
    virtual Result<void> ImportUsers() = 0;
    virtual Result<void> MoveDevice() = 0;
    virtual Result<void> MoveGroup() = 0;
    virtual Result<void> ProcessActionsFiles() = 0;
    virtual Result<void> ProcessConfigCenterFiles() = 0;
    virtual Result<void> ProcessCustomEventFiles() = 0;
    virtual Result<std::map<std::int64_t, std::int64_t>> ProcessGroupFiles() = 0;
    virtual Result<void> ProcessNotificationsFiles() = 0;
    virtual Result<void> ProcessPreferenceFiles() = 0;
    // Builds the group map from the groups already on the new server, matched by name with the
    // legacy groups of groups.json, without creating anything: lets a run that imports devices
    // alone put them into the groups an earlier run created.
    virtual Result<std::map<std::int64_t, std::int64_t>> LoadGroupMap() = 0;
};

}  // namespace kmt::usecase
