// ExportUseCase: what the export front ends call to turn the legacy server's data into the data directory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "entity/entity.hpp"

namespace kmt::usecase {

class ExportUseCase {
public:
    virtual ~ExportUseCase() = default;
    // Logs the legacy client out; the last call of a whole export.
    virtual Result<void> Done() = 0;
    virtual Result<void> ExportAPIKeys() = 0;
    virtual Result<void> ExportActions() = 0;
    virtual Result<void> ExportConfigCenter() = 0;
    virtual Result<void> ExportCustomEvent() = 0;
    virtual Result<void> ExportDevices() = 0;
    // Returns the groups as read, so the caller can hand their identifiers to ExportLinks.
    virtual Result<entity::List<entity::Group>> ExportGroup() = 0;
    virtual Result<void> ExportJobs() = 0;
    virtual Result<void> ExportLinks(const std::vector<std::int64_t>& group_ids) = 0;
    virtual Result<void> ExportNotifications() = 0;
    virtual Result<void> ExportPreference() = 0;
    virtual Result<void> ExportUsers() = 0;
};

// The identifiers of the groups that ExportGroup returned, in their order, for ExportLinks.
inline std::vector<std::int64_t> GroupIDs(const entity::List<entity::Group>& groups) {
    std::vector<std::int64_t> ids;
    if (groups)
        for (const auto& group : *groups) ids.push_back(group.ID);
    return ids;
}

}  // namespace kmt::usecase
