// The import group's read-only looks at the new server: the plan before an import and the check
// after it. Each logs in, reads, logs out; nothing is written to the server or its database.
#include <filesystem>
#include <iostream>
#include <string>

#include "controller/cli/all_commands.hpp"
#include "controller/cli/commands.hpp"
#include "controller/cli/documents.hpp"
#include "controller/cli/look_commands.hpp"
#include "controller/run/seams.hpp"
#include "log/log.hpp"
#include "usecase/look/look.hpp"
#include "usecase/look/plan.hpp"
#include "usecase/look/verify.hpp"
#include "usecase/migrate/import.hpp"
#include "usecase/modules/server_data_root.hpp"

namespace kmt::controller::cli {

namespace {

// The exit statuses of `plan --detailed-exitcode`.
constexpr int k_nothingToDo = 0;
constexpr int k_failedOrConflict = 1;
constexpr int k_changesPending = 2;

}  // namespace

Result<usecase::Look> ReadImportLook(const ImportCommand& group, const run::ImportSeams& seams, bool resend) {
    const usecase::modules::Installation& installation = seams.installation->Get();
    auto client = run::NewSornClient(run::ConnectionOf(seams, group.option), installation);
    if (!client) return client.error();
    usecase::LookSettings look_settings;
    look_settings.dataPath = seams.data_path;
    look_settings.installation = installation;
    look_settings.sleeper = seams.watch.get();
    look_settings.serverDataRoot = usecase::modules::ServerDataRoot().value_or("");
    look_settings.target = run::JournalTargetOf(group.option);
    look_settings.resend = resend;
    if (auto accepted = usecase::AcceptImportInstallation(installation, seams.data_path); !accepted)
        return accepted.error();
    auto read = usecase::ReadLook(*client.value(), std::move(look_settings));
    if (auto out = client.value()->LogOut(); !out) log::Get().Errorf("LogOut: %s", out.error().message);
    return read;
}

namespace {

// With --json a look that could not be made is a document too, so that a pipe into a JSON reader
// reads its failure; the error itself is logged as any other.
template <class Document>
Error failed(const ImportCommand& group, const run::ImportSeams& seams, bool json, const char* command,
             const Error& error) {
    Error out = Errorf("%s: %s", command, error.message);
    if (json) {
        std::error_code ec;
        const auto data_dir = std::filesystem::absolute(seams.data_path, ec).lexically_normal();
        EmitDocument(FailedLookDocument<Document>(run::JournalTargetOf(group.option), data_dir.string(),
                                                  error.message));
    }
    return out;
}

}  // namespace

void AttachImportLooks(ImportCommand& group) {
    auto detailed = std::make_shared<bool>(false);
    auto resend = std::make_shared<bool>(false);
    CLI::App* plan = AddImportSubcommand(
        group, "plan", "show what `import all` would do, without writing anything",
        [detailed, resend](ImportCommand& g) -> Result<void> {
            const bool json = JsonWanted(*g.command->get_subcommand("plan"));
            const auto seams = g.wiring(run::ImportRun::OneKind);
            auto seen = ReadImportLook(g, seams, *resend);
            if (!seen) return failed<PlanDocument>(g, seams, json, "import plan", seen.error());
            const auto planned = usecase::MakePlan(seen.value(), usecase::LookDecisions(seen.value()));
            // The plan holds what it shows; the records go before it is printed.
            usecase::ReleaseRecords(seen.value());
            if (json)
                EmitDocument(PlanDocumentOf(seen.value(), planned));
            else
                std::cout << usecase::PlanTable(planned);
            if (!*detailed) return Ok();
            if (planned.Conflicts())
                seams.exit(k_failedOrConflict);
            else if (planned.Pending())
                seams.exit(k_changesPending);
            else
                seams.exit(k_nothingToDo);
            return Ok();
        });
    plan->add_flag(
        "--detailed-exitcode", *detailed,
        "exit 0 when there is nothing to do, 2 when changes are pending, 1 on an error or a conflict");
    plan->add_flag("--resend", *resend, std::string("as `import all --resend` would: ") + k_resendHelp);

    AddJsonFlag(*plan);

    auto problems = std::make_shared<bool>(false);
    CLI::App* verify = AddImportSubcommand(
        group, "verify", "compare the data directory with what the new server holds now",
        [problems](ImportCommand& g) -> Result<void> {
            const bool json = JsonWanted(*g.command->get_subcommand("verify"));
            const auto seams = g.wiring(run::ImportRun::OneKind);
            auto seen = ReadImportLook(g, seams);
            if (!seen) return failed<VerifyDocument>(g, seams, json, "import verify", seen.error());
            auto decisions = usecase::LookDecisions(seen.value());
            const auto report = usecase::MakeVerify(std::move(seen.value()), std::move(decisions));
            // The report file keeps every object, whatever the console shows.
            auto written = usecase::WriteVerifyReport(seams.data_path, report);
            if (json) {
                auto document = VerifyDocumentOf(report, *problems);
                if (!written) {
                    document.OK = false;
                    document.Error = written.error().message;
                }
                EmitDocument(document);
            } else {
                std::cout << usecase::VerifyTable(report, *problems);
            }
            if (!written) return Errorf("import verify: %s", written.error().message);
            if (!report.Complete()) seams.exit(1);
            return Ok();
        });
    verify->add_flag("--problems", *problems,
                     "show only what is missing or different (data/verify-report.json keeps every object)");
    AddJsonFlag(*verify);
}

}  // namespace kmt::controller::cli
