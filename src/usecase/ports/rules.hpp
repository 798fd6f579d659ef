// The rules of carriage: what the migration carries of each kind of record, and how, as pure
// functions of the records, for the import, its checks and its looks alike.
#pragma once

#include <cstdint>
#include <string>

namespace kmt::usecase {

// The second-generation role name of a legacy authority; empty when there is none.
inline std::string authorityMapToV2Role(std::int64_t authority) {
    switch (authority) {
        case 0x10001:
            return "Administrator";
        case 0x20001:
            return "Supervisor";
        case 0x20002:
            return "User";
        default:
            return "";
    }
}

}  // namespace kmt::usecase
