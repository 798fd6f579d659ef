// What a whole run reaches outside the process through, replaceable for tests; one shape for both runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/stop.hpp"
#include "controller/run/connection.hpp"
#include "controller/run/diagnosis.hpp"
#include "controller/run/progress.hpp"
#include "controller/run/run_lock.hpp"
#include "controller/run/watch.hpp"
#include "controller/run/writer_thread.hpp"
#include "usecase/datadir/checksums.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/modules/place.hpp"
#include "usecase/ports/export_usecase.hpp"
#include "usecase/ports/import_usecase.hpp"
#include "usecase/ports/sorn.hpp"
#include "usecase/ports/threex.hpp"
#include "usecase/record/summary.hpp"
#include "usecase/resume/journal.hpp"

namespace kmt::controller::run {

// What the front end does with the process around a run.
struct ProcessSeams {
    // From the final report on, Ctrl+C or a termination request ends the wait, not the process.
    std::function<void()> hold_signals;
    // Blocks until Ctrl+C or a termination request.
    std::function<void()> wait_for_signal;
    // Ends the process; a test's replacement returns and the caller goes on at once.
    std::function<void(int status)> exit;
    // Whether the run draws its progress line on standard error.
    ProgressChoice progress = ProgressChoice::Auto;
    // Takes the one-run lock before anything is written; empty: no lock.
    RunLockTaker lock;
    // Told of every request the run's clients make and every pause they and the use case make,
    // which it makes itself (the real seams give it to them as their sleeper); nullptr: nobody
    // watches (a test's fakes pause as they please).
    std::shared_ptr<Watch> watch;
    // How a failure's likely cause names what to change: the flags, or the wizard's answers.
    Wording wording = Wording::Flags;
    // Running the same again passes over what this run did (the whole import's resuming).
    bool resumes = false;
    // What the wizard warns of on standard error before it asks to confirm a run against a
    // connection (an earlier import into that server); empty text or no function: nothing.
    std::function<std::string(const Connection&)> warning_before_confirm;
};

// What `import all` is told beyond its connection.
struct ImportRunOptions {
    bool resend = false;              // --resend: every write again, creations once
    bool assumeNoneImported = false;  // --assume-none-imported
    // --retry-in-doubt: the creations an earlier run left in doubt, of the kinds the new server
    // offers no list of, are sent again.
    bool retryInDoubt = false;
};

template <class Client, class UseCase>
struct Seams : ProcessSeams {
    // Opens the client; what only the client decides goes to the tally.
    std::function<Result<std::unique_ptr<Client>>(const Connection&, usecase::Tally&)> open_client;
    // Builds the use case on the client (which outlives it), reporting to the summary.
    std::function<Result<std::unique_ptr<UseCase>>(Client&, usecase::Summary&)> new_use_case;
    // The installation the run reads once; nullptr where a test's use case needs none.
    std::shared_ptr<usecase::modules::InstallationOnce> installation;
    // The data directory the run writes or reads.
    std::string data_path;
    usecase::Summary::Clock clock;  // empty: the steady clock
    // Made before the client is opened, nothing written when one fails; empty: none (the wizard).
    std::function<Result<void>()> checks;
    // Looked at before each step and each request; nullptr: signals keep their default effect.
    std::shared_ptr<StopRequest> stop;
    // The export's: told the SHA-256 of each data file as it is written, for the checksum list
    // written last; nullptr: the list reads every file.
    std::shared_ptr<usecase::WrittenDigests> digests;
    // The export's: while a whole run walks its steps, its files are written, its summary told and
    // its lines logged behind its reads, in their order; nullptr (or a one-kind subcommand): at once.
    std::shared_ptr<WriterThread> writer;
    // Keeps the finished summary in the data directory (an export ends there with it); a failure
    // fails the run. Empty: the summary alone (usecase::KeepSummary).
    std::function<Result<void>(usecase::Summary&, const std::string& data_path)> keep_summary;
    // The import's flags, read when its use case is built; set before the run.
    std::shared_ptr<ImportRunOptions> options = std::make_shared<ImportRunOptions>();
};

using ExportSeams = Seams<usecase::ThreeX, usecase::ExportUseCase>;
using ImportSeams = Seams<usecase::Sorn, usecase::ImportUseCase>;

// `connection` as the run's client is opened with: asking the run's stop request before each
// request and telling the run's watch of each. Also for the read-only commands' own clients.
template <class RunSeams>
Connection ConnectionOf(const RunSeams& seams, Connection connection) {
    connection.stop = seams.stop;
    connection.observer = seams.watch;
    return connection;
}

// From now on the first SIGINT or SIGTERM asks the run to stop instead of ending the process (a
// second one ends it at once); the request the signal asks through.
std::shared_ptr<StopRequest> StopOnSignals();

// The real clients, use cases, data directories, signals and process exit.
ExportSeams DefaultExportSeams();
// Which import a front end runs through the seams.
enum class ImportRun {
    // A one-kind subcommand, or a command that runs no import (check, validate, plan, verify):
    // every record of its kind created, no estimate.
    OneKind,
    // The wizard: every record created, as the one-kind subcommands do, in the whole import's
    // order; the progress line is told the whole run's work, decided from the data directory alone
    // (no read of the new server is added).
    Wizard,
    // `import all`: passes over what an earlier run created, carrying out its decisions.
    Resume,
};
// Every run records what it creates in the journal; only the resuming one reads it.
ImportSeams DefaultImportSeams(ImportRun which);

// The server a connection names, for the import journal (the site is the client's to tell).
usecase::JournalTarget JournalTargetOf(const Connection& connection);

}  // namespace kmt::controller::run
