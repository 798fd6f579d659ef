#include "controller/cli/help_text.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace kmt::controller::cli {

namespace {

constexpr std::size_t k_nameColumn = 30;
// A blank the wrapping must not break at, shown as a blank.
constexpr char k_unbroken = '\x01';

// The left column of an option: its names and, when it takes a value, the value's name.
class Layout : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) return "";
        return opt->get_type_name().empty() ? "" : " " + opt->get_type_name();
    }

    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string desc = opt->get_description();
        if (opt->get_type_size() != 0 && !opt->get_default_str().empty())
            desc += " (default:" + std::string(1, k_unbroken) + opt->get_default_str() + ")";
        return desc;
    }

    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        return entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        return entry(sub->get_display_name(true), sub->get_description());
    }

    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> opts) const override {
        std::string out = "\n" + group + ":\n";
        for (const CLI::Option* opt : opts) out += make_option(opt, is_positional);
        return out;
    }

    // The usage line without the hidden words a group or subcommand takes and ignores.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string out = "Usage: " + name;
        if (!app->get_options([](const CLI::Option* opt) { return opt->nonpositional(); }).empty())
            out += " [OPTIONS]";
        const auto subs = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
        if (!subs.empty()) out += app->get_require_subcommand_min() == 0 ? " [SUBCOMMAND]" : " SUBCOMMAND";
        return out + "\n";
    }

    std::string make_description(const CLI::App* app) const override {
        const std::string desc = app->get_description();
        return desc.empty() ? std::string() : Wrapped(desc, k_helpColumns) + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        // One blank line between sections, none at the end.
        std::string out;
        for (const char c : text) {
            if (c == '\n' && out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
                continue;
            out += c;
        }
        while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
        return out;
    }

private:
    // "  name   description", the description wrapped in its column, on a line of its own when
    // the name fills the column.
    static std::string entry(const std::string& name, const std::string& desc) {
        std::string out = "  " + name;
        if (desc.empty()) return out + "\n";
        if (out.size() + 1 > k_nameColumn)
            out += "\n" + std::string(k_nameColumn, ' ');
        else
            out += std::string(k_nameColumn - out.size(), ' ');
        std::string text = Wrapped(desc, k_helpColumns - k_nameColumn, k_nameColumn);
        std::replace(text.begin(), text.end(), k_unbroken, ' ');
        return out + text + "\n";
    }
};

// What the footers share.
const char* const k_importData =
    "data/ is bin/data/ of the installation named with --installation or KELVO_INSTALLATION, else "
    "data/ of the working directory (users/ likewise).";
const char* const k_exportData = "bin/ is that of the installation (--installation, else the program's own).";

const std::set<std::string> k_connectionFlags[] = {
    {"--source-scheme", "--source-host", "--source-port", "--source-username", "--source-password",
     "--source-password-file", "--source-cacert", "--source-insecure", "--stall-limit", "--min-rate",
     "--installation"},
    {"--dest-scheme", "--dest-host", "--dest-port", "--dest-username", "--dest-password",
     "--dest-password-file", "--dest-cacert", "--dest-insecure", "--stall-limit", "--min-rate",
     "--installation"},
};

std::set<std::string> plus(std::set<std::string> flags, std::initializer_list<const char*> more) {
    for (const char* flag : more) flags.insert(flag);
    return flags;
}

// One subcommand's help: the flags of its group it uses, what it reads and writes, how it exits.
struct Entry {
    const char* group;
    const char* name;
    std::set<std::string> flags;
    std::string footer;
};

// Each footer is paragraphs, one a line, wrapped when shown.
const std::vector<Entry>& entries() {
    const auto& exportNet = k_connectionFlags[0];
    const auto& importNet = k_connectionFlags[1];
    auto exportKind = [](const std::string& files) {
        return "Reads configs/ of the installation and the legacy server. Writes bin/data/ (deleted and "
               "made anew) with " +
               files + ", and migrate.log in bin/.\nExit status: 0 done, 1 failed.";
    };
    auto importKind = [](const std::string& files, const std::string& also = "") {
        return "Reads configs/ of the installation, " + files +
               " in data/, and the new server. Writes to the new server" + also +
               "; data/import-journal.jsonl and data/import-rejects.jsonl; migrate.log in bin/.\n"
               "Exit status: 0 done, 1 failed.";
    };
    static const std::vector<Entry> table = {
        {"export", "all", plus(exportNet, {"--progress", "--no-progress"}),
         "Reads configs/ of the installation, the legacy server and its database. Writes bin/data/ "
         "(deleted and made anew: copy away an earlier export you still need) with every kind, "
         "export-summary.json and SHA256SUMS last, and migrate.log in bin/.\n"
         "Exit status: 0 done, 1 failed or refused by its checks, 2 finished with problems (listed "
         "under the summary), 130 interrupted (SIGINT), 143 terminated (SIGTERM)."},
        {"export", "check", exportNet,
         "Reads configs/ of the installation, the database and the login (logs in and out); writes "
         "migrate.log only.\nExit status: 0 every check passed, 1 otherwise."},
        {"export", "device", exportNet, exportKind("devices.json, deviceAccessSetting.json, dev_images/")},
        {"export", "preference", exportNet,
         exportKind("preference.json, the settings files, users.json, pref_<user>.json")},
        {"export", "group", exportNet, exportKind("groups.json, groupbackground.json, the group images")},
        {"export", "link", exportNet, exportKind("the group files, links.json, link_threshold_<id>.json")},
        {"export", "configCenter", exportNet, exportKind("configcenter.json")},
        {"export", "customevent", exportNet, exportKind("customevent.json")},
        {"export", "action", exportNet, exportKind("actions.json")},
        {"export", "notification", exportNet, exportKind("notification.json")},
        {"export", "job", exportNet, exportKind("job.json")},
        {"import", "all", plus(importNet, {"--progress", "--no-progress", "--accept-export-problems"}),
         "Reads configs/ of the installation, data/ and the new server. Writes to the new server and "
         "its database; into data/ import-journal.jsonl, import-rejects.jsonl, import-summary.json "
         "and actionmap.json; users/<name>.txt (new users' passwords); config-center files under "
         "TalvikPro_Data; migrate.log in bin/.\n"
         "Exit status: 0 done, 1 failed or refused by its checks, 2 finished with problems (see "
         "data/import-rejects.jsonl), 130 interrupted (SIGINT), 143 terminated (SIGTERM)."},
        {"import", "check", plus(importNet, {"--accept-export-problems", "--assume-none-imported"}),
         "Reads configs/ of the installation, the database, data/, TalvikPro_Data, the import "
         "journal and the new server's lists (logs in and out); writes migrate.log only.\nExit status: 0 "
         "every check passed, 1 otherwise."},
        {"import",
         "validate",
         {"--installation", "--accept-export-problems"},
         "Reads data/ only: no network, no database. Writes migrate.log only.\n"
         "Exit status: 0 no problems, 1 problems found."},
        {"import", "plan", importNet,
         "Reads configs/ of the installation, data/ and the new server (logs in and out); writes "
         "migrate.log only; with --json the plan as one JSON document on standard output.\nExit "
         "status: 0; with --detailed-exitcode 0 nothing to do, 2 changes pending, 1 an error or a "
         "conflict."},
        {"import", "verify", importNet,
         "Reads configs/ of the installation, data/, the new server and its database (logs in and "
         "out); writes data/verify-report.json (every object, whatever --problems shows) and "
         "migrate.log; with --json its answer as one JSON document on standard output.\n"
         "Exit status: 0 nothing missing or different, 1 otherwise."},
        {"import", "device", importNet, importKind("devices.json, deviceAccessSetting.json, dev_images/")},
        {"import", "preference", importNet, importKind("preference.json and the settings files")},
        {"import", "group", importNet, importKind("groups.json, groupbackground.json and the group images")},
        {"import", "link", importNet, importKind("links.json, devices.json, link_threshold_<id>.json")},
        {"import", "configcenter", importNet,
         importKind("configcenter.json", " and config-center files under TalvikPro_Data")},
        {"import", "customevent", importNet, importKind("customevent.json, devices.json")},
        {"import", "action", importNet, importKind("actions.json", " and data/actionmap.json")},
        {"import", "notification", importNet, importKind("notification.json, actionmap.json")},
        {"import", "job", importNet, importKind("job.json, devices.json")},
    };
    return table;
}

}  // namespace

std::shared_ptr<CLI::Formatter> NewHelpFormatter() {
    return std::make_shared<Layout>();
}

std::string Wrapped(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool first_line = true;
    while (std::getline(lines, line)) {
        if (!first_line) out += "\n" + std::string(indent, ' ');
        first_line = false;
        std::size_t used = 0;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (used > 0 && used + 1 + word.size() > width) {
                out += "\n" + std::string(indent, ' ');
                used = 0;
            } else if (used > 0) {
                out += ' ';
                ++used;
            }
            out += word;
            used += word.size();
        }
    }
    return out;
}

std::string GroupFlagsHelp(const CLI::App& group, const std::set<std::string>& flags) {
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(group.get_formatter());
    if (!formatter) return {};
    std::vector<const CLI::Option*> used = group.get_options([&group, &flags](const CLI::Option* o) {
        return !o->get_group().empty() && o != group.get_help_ptr() &&
               flags.count(o->get_name(false, false)) > 0;
    });
    if (used.empty()) return {};
    return formatter->make_group("Flags of " + group.get_name(), false, used);
}

SubcommandHelp HelpOf(const std::string& group, const std::string& subcommand) {
    for (const Entry& entry : entries()) {
        if (entry.group != group || entry.name != subcommand) continue;
        std::string footer;
        std::istringstream paragraphs(entry.footer + "\n" +
                                      (group == "import" ? k_importData : k_exportData));
        for (std::string paragraph; std::getline(paragraphs, paragraph);)
            footer += (footer.empty() ? "" : "\n") + Wrapped(paragraph, k_helpColumns);
        return {entry.flags, footer};
    }
    return {};
}

void DescribeSubcommands(CLI::App& group) {
    for (CLI::App* sub : group.get_subcommands([](const CLI::App*) { return true; })) {
        auto help = HelpOf(group.get_name(), sub->get_name());
        sub->footer(help.footer);
        const CLI::App* parent = &group;
        sub->footer([parent, flags = help.flags] { return GroupFlagsHelp(*parent, flags); });
    }
}

}  // namespace kmt::controller::cli
