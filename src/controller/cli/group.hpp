// What the export and import groups share: persistent flags, help on a missing subcommand, and
// subcommands whose errors go back to the parser.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace kmt::controller::cli {

struct FlagSpec {
    const char* name;  // without the leading "--"
    std::string defaultValue;
    const char* help;
    const char* valueName;  // what the help calls its value: "PORT", "FILE"
    bool secret = false;    // a password: its default is never shown in the help
};

// A group that prints its own help when no subcommand of it was named, and whose flags fall
// through from its subcommands. `owner` is kept alive as long as the group.
std::shared_ptr<CLI::App> NewGroup(const std::string& name, const std::string& description,
                                   std::shared_ptr<void> owner);
// Adds a text flag with a default to the group.
CLI::Option* AddFlag(CLI::App& group, const FlagSpec& flag);
// The flag's given value, else its default.
std::string FlagValue(const CLI::App& group, const FlagSpec& flag);
// Adds a subcommand running `action`; an error it returns is raised to the parser. It accepts the
// group's flags as its own.
CLI::App* AddSubcommand(CLI::App& group, const std::string& name, const std::string& description,
                        std::function<Result<void>()> action);

// The error a subcommand's action raises to the parser; its text is the action's error.
class ActionError : public CLI::Error {
public:
    explicit ActionError(const std::string& message, std::string why = {})
        : CLI::Error("ActionError", message, 1), diagnosis(std::move(why)) {}
    // What most likely caused it and what to do, told after it; empty when not known.
    std::string diagnosis;
};

}  // namespace kmt::controller::cli
