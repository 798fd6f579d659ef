#include "app/app.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "controller/cli/commands.hpp"
#include "controller/prompt/prompt.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"

namespace kmt::app {

namespace {

// The parser's error report: the error, then the usage of the command it concerns (the deepest
// subcommand named on the line).
std::string errorReport(const CLI::App* app, const CLI::Error& e);

// A help topic that names no command: an error like an unknown command, reported with the root's
// help after it.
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
    // An unknown help topic is answered with the root's own help, not that of "help".
    if (dynamic_cast<const UnknownTopic*>(&e) != nullptr)
        return std::string("Error: ") + e.what() + "\n" +
               app->get_formatter()->make_help(app, app->get_name(), CLI::AppFormatMode::Normal);
    return std::string("Error: ") + e.what() + "\n" + app->help();
}

// Words after "--" at the root name nothing the program has.
class StrayWords : public CLI::Error {
public:
    explicit StrayWords(const std::vector<std::string>& words)
        : CLI::Error("StrayWords",
                     "The following arguments were not expected: " + CLI::detail::join(words, " "),
                     CLI::ExitCodes::ExtrasError) {}
};

}  // namespace

void RunAPP(int argc, char** argv) {
    // The passwords the program is given stay in its memory: no core dump and no other process of
    // the same user may read them from there.
    platform::KeepMemoryPrivate();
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
        if (!root.remaining().empty()) {
            // The parser keeps only the "--" itself: name every word from there.
            const std::vector<std::string> words(argv + 1, argv + argc);
            const auto dashes = std::find(words.begin(), words.end(), "--");
            throw StrayWords(dashes != words.end() ? std::vector<std::string>(dashes, words.end())
                                                   : root.remaining());
        }
    } catch (const CLI::Error& e) {
        if (root.exit(e) != static_cast<int>(CLI::ExitCodes::Success)) log::Get().Fatal(e.what());
    }
}

}  // namespace kmt::app
