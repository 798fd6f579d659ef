#include "controller/run/checksum_list.hpp"

#include "log/log.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::controller::run {

int ListChecksums(int status, const std::string& data_path) {
    if (status != 0 && status != 2) return status;
    // Last, over every file the export wrote, its summary included.
    if (auto listed = usecase::WriteChecksums(data_path); !listed) {
        log::Get().Errorf("write %s: %s", usecase::DataDirectory::k_checksums, listed.error().message);
        return 1;
    }
    return status;
}

}  // namespace kmt::controller::run
