#include "controller/cli/documents.hpp"

#include <filesystem>

#include "entity/meta.hpp"

namespace kmt::controller::cli {

using entity::meta::F;
using entity::meta::k_omit_empty;

const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckEntry>) {
    using T = CheckEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Check", {F<&T::Name>("name"), F<&T::OK>("ok"), F<&T::Value>("value"),
                  F<&T::Cause>("cause", k_omit_empty), F<&T::Next>("next", k_omit_empty)});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<CheckDocument>) {
    using T = CheckDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "CheckDocument", {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
                          F<&T::Checks>("checks")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<OriginEntry>) {
    using T = OriginEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Origin",
        {F<&T::Source>("source", k_omit_empty), F<&T::Site>("site", k_omit_empty),
         F<&T::InstalledVersion>("installed_version", k_omit_empty),
         F<&T::ServerVersion>("server_version", k_omit_empty), F<&T::Started>("started", k_omit_empty),
         F<&T::Ended>("ended", k_omit_empty), F<&T::Result>("result", k_omit_empty)});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<ProblemEntry>) {
    using T = ProblemEntry;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "Problem", {F<&T::File>("file"), F<&T::Record>("record", k_omit_empty), F<&T::Problem>("problem"),
                    F<&T::Refuses>("refuses"), F<&T::Accepted>("accepted")});
    return t;
}

const entity::meta::TypeInfo& Describe(entity::meta::Tag<ValidationDocument>) {
    using T = ValidationDocument;
    static const entity::meta::TypeInfo t = entity::meta::Record(
        "ValidationDocument",
        {F<&T::FormatVersion>("format_version"), F<&T::Command>("command"), F<&T::OK>("ok"),
         F<&T::DataDir>("data_dir"), F<&T::Origin>("origin"), F<&T::Checksums>("checksums"),
         F<&T::Checksummed>("checksummed_files"), F<&T::Counts>("counts"), F<&T::Problems>("problems")});
    return t;
}

void AddJsonFlag(CLI::App& subcommand) {
    // A constant: the parser takes a changeable one for the flag's variable.
    static const std::string help =
        "write the answer as one JSON document on standard output (with a format version); log lines go "
        "to standard error";
    subcommand.add_flag(std::string(k_jsonFlag), help);
}

bool JsonWanted(const CLI::App& subcommand) {
    const CLI::Option* flag = subcommand.get_option_no_throw(k_jsonFlag);
    return flag != nullptr && flag->count() > 0;
}

bool DocumentWanted(const CLI::App& root) {
    for (const CLI::App* at = &root; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        if (JsonWanted(*at)) return true;
    }
    return false;
}

CheckDocument CheckDocumentOf(const std::string& command, const std::vector<run::Check>& checks) {
    CheckDocument document;
    document.Command = command;
    document.OK = true;
    for (const auto& check : checks) {
        const run::CheckOutcome outcome = check.run();
        document.OK = document.OK && outcome.ok;
        document.Checks.push_back({check.name, outcome.ok, outcome.value, outcome.cause, outcome.next});
    }
    return document;
}

}  // namespace kmt::controller::cli
