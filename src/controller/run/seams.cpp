#include "controller/run/seams.hpp"

#include <cstdlib>
#include <iostream>

#include "platform/platform.hpp"
#include "usecase/export.hpp"
#include "usecase/import.hpp"

namespace kmt::controller::run {

namespace {

void fillProcess(ProcessSeams& seams) {
    seams.hold_signals = [] { platform::HoldInterruptAndTerminate(); };
    seams.wait_for_signal = [] { platform::WaitForInterruptOrTerminate(); };
    seams.exit = [](int status) {
        std::cout.flush();
        std::cerr.flush();
        std::exit(status);
    };
}

}  // namespace

ExportSeams DefaultExportSeams() {
    ExportSeams seams;
    fillProcess(seams);
    seams.open_client = NewThreeXClient;
    seams.new_use_case = [](usecase::ThreeX& client, usecase::Summary&) {
        return usecase::NewExport(client, usecase::DefaultExportSetup(usecase::modules::ReadInstallation()));
    };
    // The export writes its data directory beside the program.
    auto dir = platform::ExecutableDir();
    seams.data_path = dir ? (*dir / "data").string() : std::string("data");
    return seams;
}

ImportSeams DefaultImportSeams() {
    ImportSeams seams;
    fillProcess(seams);
    // The client and the use case see the same installation, read once when the client is opened.
    auto installation = std::make_shared<usecase::modules::InstallationOnce>();
    seams.open_client = [installation](const Connection& connection) {
        return NewSornClient(connection, installation->Get());
    };
    seams.new_use_case = [installation](
                             usecase::Sorn& client,
                             usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        usecase::ImportSettings settings;
        settings.summary = &summary;
        settings.installation = installation->Get();
        auto import = usecase::NewImport(client, std::move(settings));
        if (!import) return import.error();
        return std::unique_ptr<usecase::ImportUseCase>(std::move(*import));
    };
    seams.data_path = usecase::ImportSettings{}.dataPath;
    return seams;
}

}  // namespace kmt::controller::run
