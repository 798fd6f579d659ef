// The whole export's last file: the checksums of every other file it wrote, for `sha256sum -c`,
// whether the export ran as `export all` or in the wizard.
#pragma once

#include <string>

namespace kmt::controller::run {

// After an export that ended with `status`: when it finished (0, or 2 with problems, whose files
// are what it kept), writes the checksum list into `data_path` and answers `status`, or logs why
// it could not and answers 1. Any other status is answered as it is, with nothing written.
int ListChecksums(int status, const std::string& data_path);

}  // namespace kmt::controller::run
