/*
 * Fills the seams with the real clients, use cases, data directories and signals, mostly as
 * lambdas the run calls later. The import needs open_client called before new_use_case: the first
 * leaves the connection and the reject file in a shared block that the second reads. The lambdas
 * capture shared pointers to the installation, watch, writer and digests, so copies of the seams
 * keep working on the same objects.
 */
#include "controller/run/seams.hpp"

#include <cstdlib>
#include <iostream>

#include "base/format.hpp"
#include "controller/run/place.hpp"
#include "platform/platform.hpp"
#include "usecase/look/look.hpp"
#include "usecase/migrate/export.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/modules/place.hpp"
#include "usecase/record/keep.hpp"
#include "usecase/record/rejects.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::controller::run {

namespace {

void fillProcess(ProcessSeams& seams) {
    seams.hold_signals = [] { platform::HoldInterruptAndTerminate(); };
    seams.wait_for_signal = [] { platform::WaitForInterruptOrTerminate(); };
    seams.exit = [](int status) {
        // std::exit does not unwind the stack, so whatever a caller's local objects hold must be
        // released before this is called.
        std::cout.flush();
        std::cerr.flush();
        std::exit(status);
    };
    seams.watch = std::make_shared<Watch>();
}

// The one-run lock over the program's installation and the run's data directory.
RunLockTaker lockOf(const std::string& data_path) {
    return [data_path] { return TakeRunLock(data_path); };
}

}  // namespace

std::shared_ptr<StopRequest> StopOnSignals() {
    // Recording starts before the request exists, and the request is given the function that reads
    // the record, so a signal arriving between the two is still seen.
    platform::RecordInterruptAndTerminate();
    return std::make_shared<StopRequest>(platform::RecordedStopSignal);
}

ExportSeams DefaultExportSeams() {
    ExportSeams seams;
    fillProcess(seams);
    seams.installation = std::make_shared<usecase::modules::InstallationOnce>();
    seams.writer = std::make_shared<WriterThread>();
    // The client reports through the writer, not to the tally directly, so its counts keep their
    // place among the files written behind the reads.
    seams.open_client = [writer = seams.writer](const Connection& connection, usecase::Tally& tally) {
        return NewThreeXClient(connection, &writer->InOrder(tally), writer.get());
    };
    seams.digests = std::make_shared<usecase::WrittenDigests>();
    seams.new_use_case = [installation = seams.installation, watch = seams.watch, digests = seams.digests,
                          writer = seams.writer](usecase::ThreeX& client, usecase::Summary& summary) {
        auto setup = usecase::DefaultExportSetup(installation->Get());
        // The setup holds plain pointers to objects the seams own through shared pointers, so the
        // use case must go before the last copy of the seams does.
        setup.tally = &writer->InOrder(summary);
        setup.sleeper = watch.get();
        setup.digests = digests.get();
        setup.behind = writer.get();
        return usecase::NewExport(client, setup);
    };
    // Every whole export, the wizard's too, ends with the checksum list, so that its copy is
    // checked on the new host the same way.
    seams.keep_summary = [digests = seams.digests](usecase::Summary& summary, const std::string& data_path) {
        return usecase::KeepExport(summary, data_path, true, digests.get());
    };
    // The export writes its data directory in the bin directory it works in.
    auto place = usecase::modules::CurrentPlace();
    // A place that cannot be found is no error here: the path falls back to a default
    // DataDirectory's, and taking the lock, which asks for the place again, returns the error
    // before the run starts.
    seams.data_path =
        (place ? usecase::DataDirectory::BesideProgram(place->bin) : usecase::DataDirectory()).Path();
    seams.lock = lockOf(seams.data_path);
    return seams;
}

// Resume sets both seams.resumes and settings.resume, Wizard sets settings.expectWhole, and
// OneKind leaves all three false.
ImportSeams DefaultImportSeams(ImportRun which) {
    ImportSeams seams;
    fillProcess(seams);
    seams.resumes = which == ImportRun::Resume;
    seams.data_path = ImportDataPath();
    // Must follow data_path: the taker copies the string as it stands, so changing seams.data_path
    // later moves neither the lock nor the lambdas below, which copy it too.
    seams.lock = lockOf(seams.data_path);
    // The client and the use case see the same installation, read once for the run, and report
    // to the same reject file; the journal names the server the client was opened on.
    struct Shared {
        Connection connection;
        std::unique_ptr<usecase::RejectFile> rejects;
        std::unique_ptr<usecase::FileJournal> journal;
    };
    auto shared = std::make_shared<Shared>();
    seams.installation = std::make_shared<usecase::modules::InstallationOnce>();
    // The wizard creates every object again: an earlier import into the same server is worth a
    // word before it starts.
    seams.warning_before_confirm = [installation = seams.installation, data_path = seams.data_path](
                                       const Connection& connection) -> std::string {
        const auto place = usecase::ImportJournalPlace(data_path, installation->Get());
        auto journal = usecase::ReadJournal(place);
        // Without a readable journal the wizard goes on with no warning.
        if (!journal) return {};
        const auto local = [](const std::string& host) { return host == "127.0.0.1" || host == "localhost"; };
        std::int64_t lines = 0;
        for (const auto& entry : journal->entries)
            if (entry.target.scheme == connection.scheme && entry.target.port == connection.port &&
                (entry.target.host == connection.host ||
                 (local(entry.target.host) && local(connection.host))))
                ++lines;
        if (lines == 0) return {};
        return Sprintf(
            "WARNING: %s records %d write(s) of an earlier import into %s://%s:%s: the wizard creates every "
            "object again; for a second pass use `import all`, which carries only what changed",
            place.File(), lines, connection.scheme, connection.host, connection.port);
    };
    seams.open_client = [installation = seams.installation, shared, data_path = seams.data_path,
                         watch = seams.watch](const Connection& connection, usecase::Tally& tally) {
        shared->connection = connection;
        // The client gets a plain pointer to this file, which the shared block owns; opening again
        // replaces it, so an earlier client must be gone by then.
        shared->rejects = std::make_unique<usecase::RejectFile>(tally, data_path);
        shared->rejects->Start();
        return NewSornClient(connection, installation->Get(), shared->rejects.get(), watch.get());
    };
    // The options are captured as a shared pointer and read when the use case is built, so flags
    // set in *seams.options after this still count; putting another object in seams.options would
    // not reach here.
    seams.new_use_case = [installation = seams.installation, shared, which, options = seams.options,
                          data_path = seams.data_path, watch = seams.watch](
                             usecase::Sorn& client,
                             usecase::Summary& summary) -> Result<std::unique_ptr<usecase::ImportUseCase>> {
        usecase::ImportSettings settings;
        settings.dataPath = data_path;
        settings.sleeper = watch.get();
        // There is no reject file when open_client was replaced by one that makes none; the
        // summary is then told directly. The cast gives both branches one type.
        settings.tally = shared->rejects ? static_cast<usecase::Tally*>(shared->rejects.get()) : &summary;
        settings.installation = installation->Get();
        settings.usersDir = UsersDir();
        const auto place = usecase::ImportJournalPlace(data_path, installation->Get());
        shared->journal = std::make_unique<usecase::FileJournal>(place);
        settings.journalFile = place.File();
        settings.resend = options->resend;
        settings.assumeNoneImported = options->assumeNoneImported;
        settings.retryInDoubt = options->retryInDoubt;
        settings.journal = shared->journal.get();
        settings.target = JournalTargetOf(shared->connection);
        // The stop request travels inside the connection, so the use case asks the same one as the
        // client.
        settings.stop = shared->connection.stop;
        settings.resume = which == ImportRun::Resume;
        settings.expectWhole = which == ImportRun::Wizard;
        auto import = usecase::NewImport(client, std::move(settings));
        if (!import) return import.error();
        return std::unique_ptr<usecase::ImportUseCase>(std::move(*import));
    };
    return seams;
}

usecase::JournalTarget JournalTargetOf(const Connection& connection) {
    return {connection.scheme, connection.host, connection.port, {}};
}

}  // namespace kmt::controller::run
