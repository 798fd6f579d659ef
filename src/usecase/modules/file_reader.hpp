// How the installation's configuration files are read, replaceable so tests can count the reads.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace kmt::usecase::modules {

// Answers a file's whole content; empty: the platform's file reading.
using FileReader = std::function<Result<std::string>(const std::filesystem::path&)>;

}  // namespace kmt::usecase::modules
