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
    seams.lock = TakeRunLock;
}

}  // namespace

std::shared_ptr<StopRequest> StopOnSignals() {
    platform::RecordInterruptAndTerminate();
    return std::make_shared<StopRequest>(platform::RecordedStopSignal);
}

ExportSeams DefaultExportSeams() {
    ExportSeams seams;
    fillProcess(seams);
    seams.installation = std::make_shared<usecase::modules::InstallationOnce>();
    seams.open_client = [](const Connection& connection, usecase::Tally& tally) {
        return NewThreeXClient(connection, &tally);
    };
    seams.new_use_case = [installation = seams.installation](usecase::ThreeX& client,
                                                             usecase::Summary& summary) {
        auto setup = usecase::DefaultExportSetup(installation->Get());
        setup.tally = &summary;
        return usecase::NewExport(client, setup);
    };
    // The export writes its data directory beside the program.
    auto dir = platform::ExecutableDir();
    seams.data_path = dir ? (*dir / "data").string() : std::string("data");
    return seams;
}

ImportSeams DefaultImportSeams() {
    ImportSeams seams;
    fillProcess(seams);
    // The client and the use case see the same installation, read once for the run.
    seams.installation = std::make_shared<usecase::modules::InstallationOnce>();
    seams.open_client = [installation = seams.installation](const Connection& connection,
                                                            usecase::Tally& tally) {
        return NewSornClient(connection, installation->Get(), &tally);
    };
    seams.new_use_case = [installation = seams.installation](
                             usecase::Sorn& client,
                             usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        usecase::ImportSettings settings;
        settings.tally = &summary;
        settings.installation = installation->Get();
        auto import = usecase::NewImport(client, std::move(settings));
        if (!import) return import.error();
        return std::unique_ptr<usecase::ImportUseCase>(std::move(*import));
    };
    seams.data_path = usecase::ImportSettings{}.dataPath;
    return seams;
}

}  // namespace kmt::controller::run
