/*
 * Pins how failures are explained to the user and how the installation directory is chosen. A
 * diagnosis is made of a cause and a set of facts: the first test gives the cause directly, the
 * next ones have it recognised from a raw error text or from the state of a directory. The
 * sentences are compared literally, so a change of wording in the code under test needs the same
 * change here. The last test covers the choice between flag, environment variable and the
 * program's own directory, and the data and users paths that follow from it.
 */
#include "controller/run/diagnosis.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "controller/run/place.hpp"
#include "support/test_support.hpp"

namespace kmt::controller::run {
namespace {

namespace fs = std::filesystem;

// The facts every row may be worded with.
const Facts k_facts = {
    {"path", "/opt/sorn/bin/data"},
    {"owner", "talvik"},
    {"group", "talvik"},
    {"mode", "0700"},
    {"user", "kmt"},
    {"source", "--installation /x"},
    {"server", "new server"},
    {"other", "legacy server"},
    {"address", "127.0.0.1:8443"},
    {"http", "--dest-scheme http"},
    {"https", "--dest-scheme https"},
    {"port_flag", "--dest-port"},
    {"user_flag", "--dest-username"},
    {"db_user", "postgres"},
    {"files", "6"},
};

// Every row is worded from the same k_facts, so /opt/sorn/bin/data stands for a bin/ directory in
// one row and for a configuration file in another. Only the cause decides which facts a sentence
// uses and what it says about them.
TEST(Diagnosis, EachCauseHasOneWording) {
    struct Case {
        Cause cause;
        std::string text;
    };
    const Case cases[] = {
        {Cause::NoInstallation,
         "/opt/sorn/bin/data does not exist: the program is not in a server installation's bin/; name the "
         "installation with --installation DIR or KELVO_INSTALLATION=DIR (the directory that holds configs/ "
         "and bin/)"},
        {Cause::NotAnInstallation,
         "/opt/sorn/bin/data is not a directory; name with --installation /x a server installation: the "
         "directory that holds configs/ and bin/"},
        {Cause::PermissionDenied,
         "permission denied: /opt/sorn/bin/data belongs to talvik:talvik (mode 0700) and this program runs "
         "as "
         "kmt; run it as talvik"},
        {Cause::DataMissing,
         "/opt/sorn/bin/data does not exist; copy the export's data directory there (the whole data/ from "
         "the "
         "legacy installation's bin/)"},
        {Cause::NotAnExport,
         "/opt/sorn/bin/data is not an export's data directory: it holds none of the files an export writes; "
         "copy the export's data directory there (the whole data/ from the legacy installation's bin/)"},
        {Cause::OtherServersPort,
         "this port answers, but not as the new server's interface: is it the legacy server's?; give the new "
         "server's port (--dest-port)"},
        {Cause::PlainToTls,
         "the port at 127.0.0.1:8443 speaks https, not http; try https (--dest-scheme https)"},
        {Cause::TlsToPlain,
         "the port at 127.0.0.1:8443 speaks plain http, not https; try http (--dest-scheme http), or the new "
         "server's https port"},
        {Cause::NothingListens,
         "nothing answers at 127.0.0.1:8443; start the new server, or give its host and port (--dest-port)"},
        {Cause::LoginRefused,
         "the new server refused the user name or the password; check the user (--dest-username) and the "
         "password (a password file's first line is the password)"},
        {Cause::NotAdmin,
         "the user is not an administrator of the new server; log in as an administrator (--dest-username)"},
        {Cause::DatabaseRefusedPassword,
         "the database at 127.0.0.1:8443 refused the password of user postgres; correct db_username and "
         "db_password in /opt/sorn/bin/data"},
        {Cause::DatabaseUnreachable,
         "no database answers at 127.0.0.1:8443; start PostgreSQL there, or correct db_addr and db_port in "
         "/opt/sorn/bin/data"},
        {Cause::DataRootMissing,
         "TalvikPro_Data names /opt/sorn/bin/data, which does not exist; set TalvikPro_Data to the new "
         "server's "
         "data directory"},
        {Cause::DataRootUnset,
         "6 config-center files would be written below the working directory; set TalvikPro_Data to the new "
         "server's data directory"},
    };
    // Ties the table to the enumeration through its last listed value: counting from 0,
    // DataRootUnset is 14, so 15 rows are required. A cause inserted before it fails here until it
    // has a row; when one is appended after it, this line has to name the new last cause.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(Cause::DataRootUnset) + 1) << "a case per cause";
    for (const auto& c : cases) {
        // The rows carry no name, so the expected sentence serves to tell which one failed.
        SCOPED_TRACE(c.text);
        const Diagnosis d = Diagnose(c.cause, k_facts);
        EXPECT_EQ(d.cause, c.cause);
        // Compares the whole sentence, both what is wrong and what to do next, which stand on
        // either side of the semicolon. Later tests look at these halves separately as what and
        // next.
        EXPECT_EQ(d.Text(), c.text);
    }
}

// The scheme is passed beside the error text because a text such as "Empty reply from server" does
// not say by itself which protocol was tried; over http it is read as a port that speaks https.
TEST(Diagnosis, ErrorTextsOfTheTransportTheServersAndTheDatabaseNameTheirCause) {
    struct Case {
        std::string error;
        std::string scheme;
        // Empty where the text must stay undiagnosed. Such rows keep the matching narrow:
        // "fillSiteID fail: oops" is an error too, but no cause may be invented for it.
        std::optional<Cause> cause;
    };
    const Case cases[] = {
        {"login fail: 404, {\"error\":\"404 page not found\"}", "https", Cause::OtherServersPort},
        {"login fail: 405, {\"error\":\"method POST not allowed on /auth\"}", "http",
         Cause::OtherServersPort},
        {"POST \"http://127.0.0.1:443/login\": Empty reply from server", "http", Cause::PlainToTls},
        {"login fail: 400, The plain HTTP request was sent to HTTPS port", "http", Cause::PlainToTls},
        {"POST \"https://127.0.0.1:80/login\": OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version "
         "number",
         "https", Cause::TlsToPlain},
        // A certificate that does not verify is not a scheme mismatch.
        {"POST \"https://h:443/login\": SSL certificate problem: self-signed certificate", "https",
         std::nullopt},
        {"POST \"http://127.0.0.1:1/login\": Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't "
         "connect "
         "to server",
         "http", Cause::NothingListens},
        {"login fail: 401, bad credentials", "https", Cause::LoginRefused},
        {"user authority is not admin", "https", Cause::NotAdmin},
        {"fillSiteID fail: oops", "https", std::nullopt},
    };
    // One set of facts serves all rows although their texts name other hosts and ports, because
    // only the cause is compared below, not the wording.
    const Facts facts = ConnectionFacts(Server::Legacy, Wording::Flags, "127.0.0.1", "443");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto d = DiagnoseConnection(c.error, c.scheme, facts);
        // Must come before the comparison of causes: when a diagnosis is made for a row that
        // expects none, the assertion leaves the test here, so the empty c.cause is not
        // dereferenced below.
        ASSERT_EQ(d.has_value(), c.cause.has_value());
        if (d) {
            EXPECT_EQ(d->cause, *c.cause);
        }
    }
    struct DbCase {
        std::string error;
        std::optional<Cause> cause;
    };
    // A refused connection and a host name that cannot be resolved share one cause, since neither
    // reaches a database. The first and the last row both contain FATAL, yet only the refused
    // password is diagnosed, so that word alone must not decide.
    const DbCase db_cases[] = {
        {"connection to server at \"127.0.0.1\", port 5433 failed: FATAL: password authentication failed for "
         "user \"postgres\"",
         Cause::DatabaseRefusedPassword},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused Is the server running",
         Cause::DatabaseUnreachable},
        {"could not translate host name \"dbhost\" to address: Name or service not known",
         Cause::DatabaseUnreachable},
        {"connection to server failed: FATAL: database \"gateway\" does not exist", std::nullopt},
    };
    for (const auto& c : db_cases) {
        SCOPED_TRACE(c.error);
        // There is no scheme argument here: the error text alone picks the cause, and the facts
        // only word it.
        const auto d = DiagnoseDatabase(c.error, k_facts);
        ASSERT_EQ(d.has_value(), c.cause.has_value());
        if (d) {
            EXPECT_EQ(d->cause, *c.cause);
        }
    }
}

// The advice depends on two choices: the server selects the flag's prefix (--source-scheme for the
// legacy server, where k_facts has --dest-scheme), and the wording selects whether a flag or a
// wizard question is named.
TEST(Diagnosis, TheWizardIsToldItsAnswersAndTheCommandsTheirFlags) {
    const auto flags = DiagnoseConnection("Empty reply from server", "http",
                                          ConnectionFacts(Server::Legacy, Wording::Flags, "127.0.0.1", "80"));
    // Differs from the call above in the Wording argument alone, so the different advice can come
    // from nothing else.
    const auto wizard =
        DiagnoseConnection("Empty reply from server", "http",
                           ConnectionFacts(Server::Legacy, Wording::Wizard, "127.0.0.1", "80"));
    ASSERT_TRUE(flags && wizard);
    EXPECT_EQ(flags->next, "try https (--source-scheme https)");
    EXPECT_EQ(wizard->next, "try https (answer https to the scheme question)");
}

// Takes one path through three states, each built on the one before: absent, present without an
// export's files, and present with one of them. The checks therefore cannot be reordered.
TEST(Diagnosis, AnImportDataDirectoryIsMissingAnotherDirectoryOrAnExport) {
    test::TempDir dir;
    EXPECT_EQ(DiagnoseImportData(dir.path() / "data")->cause, Cause::DataMissing);
    fs::create_directory(dir.path() / "data");
    // An unrelated file makes the directory non-empty, which shows that the names of its files
    // count and not merely whether it holds something.
    test::WriteText(dir.path() / "data" / "notes.txt", "not an export");
    EXPECT_EQ(DiagnoseImportData(dir.path() / "data")->cause, Cause::NotAnExport);
    // A single known file is enough for the directory to pass, even with an empty list in it;
    // completeness of the export is not judged here.
    test::WriteText(dir.path() / "data" / "groups.json", "[]");
    EXPECT_FALSE(DiagnoseImportData(dir.path() / "data"));
    // Relative to the working directory, as the import reads it without an installation.
    EXPECT_EQ(DiagnoseImportData("no-such-data-directory")->what,
              (fs::current_path() / "no-such-data-directory").string() + " does not exist");
}

// Root passes permission checks, so the denial this test depends on can only be set up for an
// ordinary user.
TEST(Diagnosis, APathDeniedToThisUserNamesItsOwnerAndMode) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root is denied nothing; the end-to-end tests run the program as nobody";
    test::TempDir dir;
    fs::create_directory(dir.path() / "data");
    // Write permission alone is mode 0200. Without the search bit nothing below the directory can
    // be reached, so it is the directory, not the file, that denies access.
    fs::permissions(dir.path() / "data", fs::perms::owner_write);
    // The text names x.json, which is not created: the diagnosis has to go from the path in the
    // message up to the directory that blocks it. It must run while the mode is still 0200,
    // because it reports the mode it finds.
    const auto d =
        DiagnoseDeniedPath("open " + (dir.path() / "data" / "x.json").string() + ": Permission denied");
    // Restored before the first assertion, since a failing ASSERT returns at once and would leave
    // a directory that cannot be entered for clean-up.
    fs::permissions(dir.path() / "data", fs::perms::owner_all);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cause, Cause::PermissionDenied);
    // Only the start of the sentence is compared, as owner and group depend on who runs the tests.
    EXPECT_NE(d->what.find((dir.path() / "data").string() + " belongs to "), std::string::npos) << d->what;
    EXPECT_NE(d->what.find("(mode 0200)"), std::string::npos) << d->what;
}

// A flag outranks the variable, even a variable naming a directory that does not exist, as the
// second row shows. A named place that is unusable is refused and not passed over for the next
// source.
TEST(Place, TheFlagThenTheVariableThenTheProgramsOwnInstallation) {
    test::TempDir dir;
    const fs::path installation = dir.path() / "sorn";
    fs::create_directories(installation / "bin");
    fs::create_directories(installation / "configs");
    // Has bin/ but no configs/, so the refusal must name the missing configs directory and not the
    // installation itself.
    fs::create_directories(dir.path() / "half" / "bin");
    // This path is never created. Its two rows differ in where the name came from, and the refusal
    // must repeat that source: the flag in one, KELVO_INSTALLATION in the other.
    const std::string other = (dir.path() / "other").string();
    struct Case {
        std::optional<std::string> flag;
        const char* variable;
        std::string bin;      // of a place chosen
        std::string refusal;  // part of the refusal's text, "" for none
    };
    const Case cases[] = {
        {installation.string(), nullptr, (installation / "bin").string(), ""},
        {installation.string() + "/", other.c_str(), (installation / "bin").string(), ""},
        {std::nullopt, installation.c_str(), (installation / "bin").string(), ""},
        {other, nullptr, "", other + " is not a directory; name with --installation " + other},
        {std::nullopt, other.c_str(), "", "name with KELVO_INSTALLATION=" + other},
        {(dir.path() / "half").string(), nullptr, "", (dir.path() / "half" / "configs").string() + " is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.value_or("(no flag)") + " " + (c.variable ? c.variable : "(no variable)"));
        const PlaceChoice choice = ChoosePlace(c.flag, c.variable);
        // An empty refusal marks a row whose place must be accepted; otherwise bin is not looked
        // at.
        if (c.refusal.empty()) {
            ASSERT_FALSE(choice.refusal) << choice.refusal->Text();
            EXPECT_EQ(choice.place.bin.string(), c.bin);
            EXPECT_TRUE(choice.place.named);
            // Both paths are derived from bin, without a doubled slash even when the flag was
            // given with a trailing one.
            EXPECT_EQ(ImportDataPathOf(choice.place), c.bin + "/data");
            EXPECT_EQ(UsersDirOf(choice.place).string(), c.bin + "/users");
        } else {
            ASSERT_TRUE(choice.refusal);
            EXPECT_NE(choice.refusal->Text().find(c.refusal), std::string::npos) << choice.refusal->Text();
        }
    }
    // No installation named: the program's own directory, the import's data in the working directory.
    const PlaceChoice own = ChoosePlace(std::nullopt, "");
    // The empty string passed for the variable counts as naming nothing, whereas a non-empty path
    // that does not exist is refused above.
    EXPECT_FALSE(own.place.named);
    EXPECT_EQ(ImportDataPathOf(own.place), "data");
    EXPECT_EQ(UsersDirOf(own.place), fs::path("users"));
}

}  // namespace
}  // namespace kmt::controller::run
