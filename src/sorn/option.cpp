/*
 * Turns each argument into a closure that sets one SornConfig field when NewSorn applies it; the
 * sleeper and tally are kept by address, so both must outlive the client.
 */
#include "sorn/option.hpp"

#include <utility>

namespace kmt::sorn {

SornOption InstalledVersion(Result<std::string> version) {
    return [v = std::move(version)](SornConfig& c) { c.installed_version = v; };
}
SornOption WithSleeper(Sleeper& sleeper) {
    return [s = &sleeper](SornConfig& c) { c.sleeper = s; };
}
SornOption WithDataRoot(std::function<std::optional<std::string>()> data_root) {
    return [f = std::move(data_root)](SornConfig& c) { c.data_root = f; };
}
SornOption WithTally(usecase::Tally& tally) {
    return [t = &tally](SornConfig& c) { c.tally = t; };
}

}  // namespace kmt::sorn
