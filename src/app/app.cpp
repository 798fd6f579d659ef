#include "app/app.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "controller/cli/commands.hpp"
#include "controller/prompt/prompt.hpp"
#include "log/log.hpp"

namespace kmt::app {

namespace {

// The parser's error report: the error, then the usage of the command it concerns (the deepest
// subcommand named on the line).
std::string errorReport(const CLI::App* app, const CLI::Error& e) {
    return std::string("Error: ") + e.what() + "\n" + app->help();
}

// "help [command]": the help of the root or of the named group, as "--help" would print it.
void addHelpCommand(CLI::App& root) {
    CLI::App* help = root.add_subcommand("help", "Help about any command");
    auto names = std::make_shared<std::vector<std::string>>();
    help->add_option("command", *names, "the command to explain");
    help->callback([&root, help, names] {
        const CLI::App* target = &root;
        std::string prefix;
        if (!names->empty()) {
            for (const CLI::App* sub : root.get_subcommands([](CLI::App*) { return true; })) {
                if (sub != help && sub->get_name() == names->front()) {
                    target = sub;
                    prefix = root.get_name();
                }
            }
        }
        // The formatter directly: help() would describe the running "help" itself.
        std::cout << target->get_formatter()->make_help(
            target, prefix.empty() ? target->get_name() : prefix + " " + target->get_name(),
            CLI::AppFormatMode::Normal);
    });
}

}  // namespace

void RunAPP(int argc, char** argv) {
    CLI::App root("", k_name);
    root.set_version_flag("-v,--version", std::string(k_name) + " version " + k_version);
    root.failure_message(errorReport);
    // A name directly after the program that is no command is an error.
    root.require_subcommand(0, 1);

    if (argc == 1) {
        controller::prompt::NewPrompt();
        return;
    }
    log::Get().Infof("KelvoMigrationTool version: %s", k_version);

    root.add_subcommand(controller::cli::GetExportCommand());
    root.add_subcommand(controller::cli::GetImportCommand());
    addHelpCommand(root);

    try {
        root.parse(argc, argv);
    } catch (const CLI::Error& e) {
        if (root.exit(e) != static_cast<int>(CLI::ExitCodes::Success)) log::Get().Fatal(e.what());
    }
}

}  // namespace kmt::app
