#include "app/app.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/cli/commands.hpp"
#include "controller/cli/documents.hpp"
#include "controller/cli/help_text.hpp"
#include "controller/prompt/prompt.hpp"
#include "controller/run/checks.hpp"
#include "controller/run/place.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace kmt::app {

namespace {

// The parser's error report: the error, what most likely caused it when that is known, and where
// the usage of the command it concerns is (the deepest subcommand named on the line).
std::string errorReport(const CLI::App* app, const CLI::Error& e);

// A help topic that names no command: an error like an unknown command.
class UnknownTopic : public CLI::Error {
public:
    explicit UnknownTopic(const std::string& topic)
        : CLI::Error("UnknownTopic", "unknown help topic \"" + topic + "\"", 1) {}
};

// "help [command [subcommand]]": the help of the root or of the named command, as "--help" after
// it would print it.
void addHelpCommand(CLI::App& root) {
    CLI::App* help = root.add_subcommand("help", "Help about any command");
    auto names = std::make_shared<std::vector<std::string>>();
    help->add_option("command", *names, "the command to explain, and its subcommand");
    help->callback([&root, names] {
        const CLI::App* target = &root;
        std::string path = root.get_name();
        std::string topic;
        for (const auto& name : *names) {
            topic += (topic.empty() ? "" : " ") + name;
            const CLI::App* next = nullptr;
            for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; }))
                if (sub->get_name() == name) next = sub;
            if (next == nullptr) throw UnknownTopic(topic);
            target = next;
            path += " " + name;
        }
        // The formatter directly: help() would describe the running "help" itself.
        std::cout << target->get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal);
    });
}

std::string errorReport(const CLI::App* app, const CLI::Error& e) {
    std::string report = std::string("Error: ") + e.what() + "\n";
    if (const auto* failed = dynamic_cast<const controller::cli::ActionError*>(&e);
        failed != nullptr && !failed->diagnosis.empty())
        report += failed->diagnosis + "\n";
    // An unknown help topic points to the root's own help, not that of "help".
    std::string path = app->get_name();
    if (dynamic_cast<const UnknownTopic*>(&e) == nullptr) {
        for (const CLI::App* at = app; !at->get_subcommands().empty();) {
            at = at->get_subcommands().front();
            if (at->get_name() == "help") break;
            path += " " + at->get_name();
        }
    }
    return report + "Run '" + path + " --help' for the " + (path == app->get_name() ? "commands" : "flags") +
           ".\n";
}

// Words after "--" at the root name nothing the program has.
class StrayWords : public CLI::Error {
public:
    explicit StrayWords(const std::vector<std::string>& words)
        : CLI::Error("StrayWords",
                     "The following arguments were not expected: " + CLI::detail::join(words, " "),
                     CLI::ExitCodes::ExtrasError) {}
};

// Chooses the installation from the flag or the environment and works there from now on: runs
// find it, and the log file lies in its bin directory, or nowhere when no run may write there.
controller::run::PlaceChoice usePlace(const std::optional<std::string>& flag) {
    auto choice = controller::run::ChoosePlace(flag, std::getenv(controller::run::k_installationVariable));
    controller::run::UsePlace(choice);
    log::Get().SetFilePath(choice.refusal || !choice.writable ? std::string()
                                                              : choice.place.LogFile().string());
    return choice;
}

// Why nothing may run here: no installation, or (`writes`) a bin directory that takes no files.
std::optional<std::string> refusalOf(const controller::run::PlaceChoice& choice, bool writes) {
    if (choice.refusal) return choice.refusal->Text();
    if (!writes || choice.writable) return std::nullopt;
    if (auto refused = controller::run::RunChecks({controller::run::BinCheck(choice.place)}); !refused)
        return "Checks: " + refused.error().message;
    return std::nullopt;
}

}  // namespace

void RunAPP(int argc, char** argv) {
    // The passwords the program is given stay in its memory: no core dump and no other process of
    // the same user may read them from there.
    platform::KeepMemoryPrivate();
    CLI::App root("", k_name);
    root.formatter(controller::cli::NewHelpFormatter());
    root.set_version_flag("-v,--version", std::string(k_name) + " version " + k_version);
    root.failure_message(errorReport);
    // A name directly after the program that is no command is an error.
    root.require_subcommand(0, 1);

    // Nothing is written before the installation the process works on is known.
    log::Get().SetFilePath("");
    if (argc == 1) {
        // The wizard takes its installation from the environment only.
        const auto choice = usePlace(std::nullopt);
        if (auto refused = refusalOf(choice, true)) {
            log::Get().Error(*refused);
            log::Get().Exit(1);
        }
        controller::prompt::NewPrompt();
        return;
    }

    root.add_subcommand(controller::cli::GetExportCommand());
    root.add_subcommand(controller::cli::GetImportCommand());
    addHelpCommand(root);

    // Once the flags are known, and before anything else is written or printed: the
    // installation, then the version line. Help and version answers come without it too.
    std::optional<controller::run::PlaceChoice> choice;
    const auto start = [&root, &choice] {
        if (choice) return;
        choice = usePlace(controller::cli::InstallationFlag(root));
        // A document on standard output keeps it for itself.
        if (controller::cli::DocumentWanted(root)) log::Get().SetOutput(&std::cerr);
        log::Get().Infof("KelvoMigrationTool version: %s", k_version);
    };
    root.parse_complete_callback([&root, &choice, &start] {
        start();
        if (!controller::cli::RunsSubcommand(root)) return;
        // A writer is refused by its lock when the bin directory takes no files; a check reports it.
        if (auto refused = refusalOf(*choice, false)) throw controller::cli::ActionError(*refused);
    });

    try {
        root.parse(argc, argv);
        if (!root.remaining().empty()) {
            // The parser keeps only the "--" itself: name every word from there.
            const std::vector<std::string> words(argv + 1, argv + argc);
            const auto dashes = std::find(words.begin(), words.end(), "--");
            throw StrayWords(dashes != words.end() ? std::vector<std::string>(dashes, words.end())
                                                   : root.remaining());
        }
    } catch (const CLI::Error& e) {
        start();
        if (root.exit(e) != static_cast<int>(CLI::ExitCodes::Success)) log::Get().Fatal(e.what());
    }
}

}  // namespace kmt::app
