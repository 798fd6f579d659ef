// What the POSIX files of platform/ share: an error naming the operation, the path and errno's
// text, and a write of a whole buffer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/result.hpp"

namespace kmt::platform::posix {

// "OP PATH: what errno `err` says".
inline Error ErrnoError(std::string_view op, const std::filesystem::path& path, int err) {
    return Errorf("%s %s: %s", std::string(op), path.string(), std::strerror(err));
}

// Writes all of `data` to `fd`, again after an interrupted write; `path` names it in the error.
inline Result<void> WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

}  // namespace kmt::platform::posix
