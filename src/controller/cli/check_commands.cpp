// The read-only subcommands: `export check` and `import check` make the checks of a whole run
// and log in and out; `import validate` reads the data directory alone.
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "base/format.hpp"
#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/documents.hpp"
#include "controller/cli/look_commands.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/diagnosis.hpp"
#include "controller/run/seams.hpp"
#include "usecase/datadir/data_directory.hpp"
#include "usecase/datadir/validate.hpp"

namespace kmt::controller::cli {

namespace {

// Prints the lines, or the document with --json; a failed check ends the process with status 1
// through `exit` (the seams').
Result<void> printAndEnd(const CLI::App& group, const std::string& command,
                         const std::vector<run::Check>& checks, const std::function<void(int)>& exit) {
    bool ok = true;
    // Both groups name this subcommand "check", which lets one function serve them; get_subcommand
    // throws for a name the group does not have.
    if (JsonWanted(*group.get_subcommand("check"))) {
        const CheckDocument document = CheckDocumentOf(command, checks);
        EmitDocument(document);
        ok = document.OK;
    } else {
        ok = run::PrintChecks(checks, std::cout);
    }
    // A failed check is not an Error of the command: the results are already out, and only the
    // exit status tells of it. Should exit come back, the command still ends with Ok.
    if (!ok) exit(1);
    return Ok();
}

// Purely textual after the current directory is prepended, so the path need not exist and symbolic
// links are not resolved: "data/../x" in /srv gives "/srv/x".
std::string absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// The validation as a document; `unusable`: the one cause a directory cannot be used for.
ValidationDocument validationDocument(const std::string& data_path, const usecase::DataValidation& validation,
                                      const std::optional<run::Diagnosis>& unusable) {
    ValidationDocument document;
    document.DataDir = absolute(data_path);
    // Returns before OK is set to true and before the validation is read, so the caller may pass
    // an empty validation here. The problem has no record, as its cause concerns the whole
    // directory.
    if (unusable) {
        document.Problems.push_back(
            {std::string(usecase::DataDirectory::k_name), "", unusable->Text(), true, false});
        return document;
    }
    if (validation.origin) {
        const auto& o = *validation.origin;
        document.Origin = {o.source, o.site,  o.installedVersion, o.serverVersion, o.started,
                           o.ended,  o.result};
    }
    document.Checksums = validation.checksums;
    document.Checksummed = validation.checksummed;
    for (const auto& [kind, n] : validation.counts) document.Counts[usecase::KindName(kind)] = n;
    // Starts true and can only fall: one problem that is not accepted makes it false, and later
    // accepted ones do not raise it again.
    document.OK = true;
    for (const auto& problem : validation.problems) {
        // A problem that refuses the import is not accepted, even if its own accepted flag is set.
        const bool accepted = !problem.refuses && problem.accepted;
        document.OK = document.OK && accepted;
        document.Problems.push_back(
            {problem.file, problem.record, problem.problem, problem.refuses, accepted});
    }
    return document;
}

// Must judge problems by the same rule as validationDocument, because the exit status comes from
// that document and not from the text printed here.
void printValidation(const std::string& data_path, const usecase::DataValidation& validation) {
    std::cout << "data directory: " << std::filesystem::absolute(data_path).lexically_normal().string()
              << "\n";
    if (validation.origin) {
        const auto& o = *validation.origin;
        // The site and the server version bring their own leading comma, so an empty one leaves no
        // gap in the sentence.
        std::cout << Sprintf("exported from %s%s (installed version %s%s), started %s, ended %s, result %s\n",
                             o.source, o.site.empty() ? "" : ", site " + o.site, o.installedVersion,
                             o.serverVersion.empty() ? "" : ", server version " + o.serverVersion, o.started,
                             o.ended, o.result);
    } else {
        std::cout << Sprintf("exported: not known (no %s)\n", usecase::DataDirectory::k_exportSummary);
    }
    if (validation.checksums)
        std::cout << Sprintf("checksums: %d files listed in %s\n", validation.checksummed,
                             usecase::DataDirectory::k_checksums);
    else
        std::cout << Sprintf("checksums: no %s to check against\n", usecase::DataDirectory::k_checksums);
    // Names are padded to 20 columns so the counts line up; a longer name is printed whole and
    // pushes its count to the right.
    for (const auto& [kind, n] : validation.counts)
        std::cout << Sprintf("%-20s %d\n", usecase::KindName(kind), n);
    std::int64_t counted = 0;
    for (const auto& problem : validation.problems) {
        const bool accepted = !problem.refuses && problem.accepted;
        // Accepted problems are listed but not counted: three problems with one accepted end in
        // "FAIL: 2 problems", and if all are accepted the last line is the OK one.
        if (!accepted) ++counted;
        std::cout << (accepted ? "ACCEPTED " : "PROBLEM ") << usecase::DescribeProblem(problem) << "\n";
    }
    std::cout << (counted == 0 ? std::string("OK: no problems\n") : Sprintf("FAIL: %d problems\n", counted));
    // Flushed here because the caller may end the process next, through the seams' exit.
    std::cout.flush();
}

}  // namespace

void AttachExportCheck(ExportCommand& group) {
    AddExportSubcommand(
        group, "check", "check the installation, the database and the login without exporting",
        [](ExportCommand& g) -> Result<void> {
            auto seams = g.wiring();
            // The context and the login callable are built from this local seams, which the
            // callable captures by reference; the checks must therefore be used up before this
            // action returns, as they are by printAndEnd.
            auto context = run::CheckContextOf(seams, g.option);
            auto checks = run::ExportChecks(context);
            checks.push_back(run::LoginCheck(g.option, run::Server::Legacy, [&g, &seams]() -> Result<void> {
                auto client = seams.open_client(run::ConnectionOf(seams, g.option), usecase::Untallied());
                if (!client) return client.error();
                // The client is opened only to be logged out again; a failed logout is returned
                // just like a failed opening.
                return (*client)->LogOut();
            }));
            return printAndEnd(*g.command, "export check", checks, seams.exit);
        });
    // Comes after the subcommand is added, since it is looked up by name.
    AddJsonFlag(*group.command->get_subcommand("check"));
}

namespace {

// Whether the new server may hold objects of an earlier import whose journal is not here (the
// refusal `import all` makes after its login): read from the data directory, the journal and the
// new server's lists, nothing written.
run::Check EarlierImportCheck(const ImportCommand& group, const run::ImportSeams& seams,
                              bool assume_none_imported) {
    // The callable keeps references to the group and the seams, so both must outlive the returned
    // check; the flag is copied.
    return {
        "earlier import", [&group, &seams, assume_none_imported]() -> run::CheckOutcome {
            // With the flag set the check passes at once, and neither the journal nor the new
            // server is read.
            if (assume_none_imported)
                return {
                    true, "not looked at (--assume-none-imported): none is taken to have arrived", {}, {}};
            auto seen = ReadImportLook(group, seams);
            // A look that fails leaves the question open, which counts as a failed check rather
            // than as "no earlier import".
            if (!seen)
                return {false, "not known", seen.error().message,
                        "make the other checks pass, then check again"};
            const std::string journal = seen->journalPlace.File();
            const std::string doubt =
                usecase::EarlierImportDoubt(seen->data, seen->target, seen->index, journal);
            // An empty doubt means there is nothing to object to. It is tested before the two
            // passing answers, which differ only in whether the journal knows the new server.
            if (!doubt.empty())
                return {false, journal, "earlier import: " + doubt,
                        "put the earlier journal in its place, or pass --assume-none-imported"};
            if (seen->index.Knows()) return {true, journal + " knows the new server", {}, {}};
            return {true, "none: the new server holds no group or device of this data directory", {}, {}};
        }};
}

}  // namespace

void AttachImportCheck(ImportCommand& group) {
    // Shared because the option writes to this bool during parsing, after this function has
    // returned; the action's copy of the pointer keeps it alive until then.
    auto assume = std::make_shared<bool>(false);
    CLI::App* check = AddImportSubcommand(
        group, "check",
        "check the installation, the database, the data directory and the login without importing",
        [assume](ImportCommand& g) -> Result<void> {
            auto seams = g.wiring(run::ImportRun::OneKind);
            auto context = run::CheckContextOf(seams, g.option);
            // Set before ImportChecks receives the context, so that --accept-export-problems
            // counts for these checks too.
            context.acceptExportProblems = AcceptExportProblems(g);
            auto checks = run::ImportChecks(context);
            // Not the run's own opening: that starts the reject file afresh.
            checks.push_back(run::LoginCheck(g.option, run::Server::New, [&g, &seams]() -> Result<void> {
                auto client =
                    run::NewSornClient(run::ConnectionOf(seams, g.option), seams.installation->Get());
                if (!client) return client.error();
                return (*client)->LogOut();
            }));
            // The flag is read here, when the action runs and parsing is over; reading it while
            // attaching would give false every time. The check comes last, as its advice on
            // failure is to make the others pass first.
            checks.push_back(EarlierImportCheck(g, seams, *assume));
            return printAndEnd(*g.command, "import check", checks, seams.exit);
        });
    check->add_flag("--assume-none-imported", *assume,
                    "take it that no earlier import created the custom events, notifications and jobs, as "
                    "`import all --assume-none-imported` does");
    AddJsonFlag(*group.command->get_subcommand("check"));
}

void AttachImportValidate(ImportCommand& group) {
    AddImportSubcommand(
        group, "validate", "check the data directory offline: every file, the references, the checksums",
        [](ImportCommand& g) -> Result<void> {
            // Of the seams, only the data path and the exit are used: no client is opened and no
            // connection option is read.
            const auto seams = g.wiring(run::ImportRun::OneKind);
            const std::string& data_path = seams.data_path;
            const bool json = JsonWanted(*g.command->get_subcommand("validate"));
            // A directory this user may not read, none at all, or another one: its one cause.
            const auto unusable = run::DiagnoseImportData(data_path);
            // An unusable directory is not validated at all; the empty validation only fills the
            // argument, and the diagnosis is reported as the single problem.
            const auto validation = unusable
                                        ? usecase::DataValidation{}
                                        : usecase::ValidateDataDirectory(
                                              data_path, {AcceptExportProblems(g), run::UsersDir().string()});
            // Built even when plain text is wanted, because its OK decides the exit status for
            // every form of output.
            const ValidationDocument document = validationDocument(data_path, validation, unusable);
            if (json)
                EmitDocument(document);
            else if (unusable)
                std::cout << "data directory: " << document.DataDir << "\nPROBLEM " << unusable->Text()
                          << "\nFAIL: the data directory cannot be used\n"
                          << std::flush;
            else
                printValidation(data_path, validation);
            // Comes after all output, so the findings are written before the process may end.
            // Problems that were all accepted leave OK true and do not lead here.
            if (!document.OK) seams.exit(1);
            return Ok();
        });
    AddJsonFlag(*group.command->get_subcommand("validate"));
}

}  // namespace kmt::controller::cli
