// How the help reads: lines within 80 columns, one blank line between sections, value names
// instead of type names, and each subcommand's footer saying what that subcommand reads, writes
// and exits with, with only the group flags it uses.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <set>
#include <string>

namespace kmt::controller::cli {

inline constexpr std::size_t k_helpColumns = 80;

// The help's layout, for the root, the groups and (inherited) their subcommands.
std::shared_ptr<CLI::Formatter> NewHelpFormatter();

// `text` wrapped at `width` columns, lines after the first indented by `indent` blanks; line
// breaks already in it are kept.
std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent = 0);

// The help lines of a group's flags that a subcommand uses, under "Flags of <group>:".
std::string GroupFlagsHelp(const CLI::App& group, const std::set<std::string>& flags);

// Which of its group's flags a subcommand uses, and its footer: what it reads, writes and exits
// with. `group` is "export" or "import".
struct SubcommandHelp {
    std::set<std::string> flags;  // with their leading "--"
    std::string footer;
};
SubcommandHelp HelpOf(const std::string& group, const std::string& subcommand);

// Gives every subcommand of `group` its footer and the group flags it uses.
void DescribeSubcommands(CLI::App& group);

}  // namespace kmt::controller::cli
