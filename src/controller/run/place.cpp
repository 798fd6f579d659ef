#include "controller/run/place.hpp"

#include <filesystem>

#include "platform/platform.hpp"
#include "usecase/datadir/data_directory.hpp"

namespace kmt::controller::run {

namespace fs = std::filesystem;

PlaceChoice ChoosePlace(const std::optional<std::string>& flag, const char* variable) {
    PlaceChoice choice;
    std::error_code ec;
    const bool from_variable = !flag && variable != nullptr && *variable != '\0';
    if (flag || from_variable) {
        const std::string dir = flag ? *flag : std::string(variable);
        const std::string source = flag ? std::string(k_installationFlag) + " " + dir
                                        : std::string(k_installationVariable) + "=" + dir;
        choice.place = usecase::modules::NamedPlace(dir);
        const fs::path root = choice.place.bin.parent_path();
        for (const fs::path& needed : {root, choice.place.Configs(), choice.place.bin}) {
            if (fs::is_directory(needed, ec)) continue;
            // A directory on the way this user may not pass is named as such, not as missing.
            if (ec == std::errc::permission_denied) choice.refusal = DiagnoseAccess(needed, false);
            if (!choice.refusal)
                choice.refusal =
                    Diagnose(Cause::NotAnInstallation, {{"path", needed.string()}, {"source", source}});
            break;
        }
    } else {
        auto own = usecase::modules::ProgramPlace();
        if (!own) {
            choice.refusal = Diagnosis{Cause::NoInstallation, own.error().message,
                                       Diagnose(Cause::NoInstallation, {}).next};
        } else {
            choice.place = *own;
            const fs::path configs = choice.place.Configs();
            if (!fs::is_directory(configs, ec))
                choice.refusal = Diagnose(Cause::NoInstallation, {{"path", configs.string()}});
        }
    }
    choice.writable = !choice.refusal && !DiagnoseBin(choice.place);
    return choice;
}

void UsePlace(const PlaceChoice& choice) {
    usecase::modules::SetPlace(choice.place);
}

std::string ImportDataPathOf(const usecase::modules::Place& place) {
    return (place.named ? usecase::DataDirectory::BesideProgram(place.bin) : usecase::DataDirectory()).Path();
}

std::filesystem::path UsersDirOf(const usecase::modules::Place& place) {
    const std::filesystem::path users = usecase::k_usersDir;
    return place.named ? place.bin / users : users;
}

std::string ImportDataPath() {
    auto place = usecase::modules::CurrentPlace();
    return place ? ImportDataPathOf(*place) : usecase::DataDirectory().Path();
}

std::filesystem::path UsersDir() {
    auto place = usecase::modules::CurrentPlace();
    return place ? UsersDirOf(*place) : std::filesystem::path(usecase::k_usersDir);
}

}  // namespace kmt::controller::run
