#include "usecase/modules/place.hpp"

#include <optional>

#include "platform/platform.hpp"

namespace kmt::usecase::modules {

namespace fs = std::filesystem;

namespace {

std::optional<Place>& chosen() {
    static std::optional<Place> place;
    return place;
}

}  // namespace

fs::path Place::Configs() const {
    return (bin / ".." / "configs").lexically_normal();
}

fs::path Place::LogFile() const {
    return bin / "migrate.log";
}

Place NamedPlace(const fs::path& installation) {
    std::error_code ec;
    fs::path dir = fs::absolute(installation, ec);
    if (ec) dir = installation;
    return {(dir / "bin").lexically_normal(), true};
}

Result<Place> ProgramPlace() {
    auto dir = platform::ExecutableDir();
    if (!dir) return dir.error();
    return Place{*dir, false};
}

void SetPlace(Place place) {
    chosen() = std::move(place);
}

Result<Place> CurrentPlace() {
    if (chosen()) return *chosen();
    return ProgramPlace();
}

}  // namespace kmt::usecase::modules
