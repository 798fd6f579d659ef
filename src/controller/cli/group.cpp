#include "controller/cli/group.hpp"

#include <iostream>

#include "controller/cli/help_text.hpp"

namespace kmt::controller::cli {

std::shared_ptr<CLI::App> NewGroup(const std::string& name, const std::string& description,
                                   std::shared_ptr<void> owner) {
    auto group = std::make_shared<CLI::App>(description, name);
    // Before the subcommands are added: they take the group's layout.
    group->formatter(NewHelpFormatter());
    // Only the first subcommand counts; later words are left to it (and ignored there).
    group->require_subcommand(0, 1);
    // An unknown name after the group is no error: the group answers with its help. Unknown
    // flags still are.
    group->add_option("args", "")
        ->type_size(1)
        ->expected(0, CLI::detail::expected_max_vector_size)
        ->allow_extra_args()
        ->group("");
    CLI::App* self = group.get();
    group->callback([self, owner = std::move(owner)] {
        if (!self->get_subcommands().empty()) return;
        const CLI::App* parent = self->get_parent();
        std::cout << self->help(parent != nullptr ? parent->get_name() : "");
    });
    return group;
}

CLI::Option* AddFlag(CLI::App& group, const FlagSpec& flag) {
    CLI::Option* option =
        group.add_option(std::string("--") + flag.name, flag.help)->type_name(flag.valueName)->expected(1);
    // A password given at build time stays out of the help text.
    if (!flag.secret) option->default_str(flag.defaultValue);
    return option;
}

std::string FlagValue(const CLI::App& group, const FlagSpec& flag) {
    const CLI::Option* option = group.get_option_no_throw(std::string("--") + flag.name);
    if (option == nullptr || option->count() == 0) return flag.defaultValue;
    return option->as<std::string>();
}

CLI::App* AddSubcommand(CLI::App& group, const std::string& name, const std::string& description,
                        std::function<Result<void>()> action) {
    CLI::App* sub = group.add_subcommand(name, description);
    // The group's flags are accepted after the subcommand too.
    sub->fallthrough();
    // Words after the subcommand that are not flags are ignored; unknown flags still fail.
    sub->add_option("args", "")
        ->type_size(1)
        ->expected(0, CLI::detail::expected_max_vector_size)
        ->allow_extra_args()
        ->group("");
    sub->callback([action = std::move(action)] {
        if (auto r = action(); !r) throw ActionError(r.error().message);
    });
    return sub;
}

}  // namespace kmt::controller::cli
