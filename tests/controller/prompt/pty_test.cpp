/*
 * Runs real programs on a pseudo-terminal and checks what a user would see. The menu tests start
 * the installed program from an InstallTree, while the prompt tests start the small driver, which
 * asks one prompt and prints its outcome. Keys are sent only after WaitFor has seen the expected
 * text, so that the program is ready for them. Where old output could match by accident, the size
 * of the output so far is kept as a mark and the search starts there.
 */
#include "support/pty.hpp"

#include <gtest/gtest.h>

#include "support/install_tree.hpp"

namespace kmt::controller::prompt {
namespace {

using test::InstallTree;
using test::Pty;

TEST(MenuOnATerminal, ShowsTheTwoOperationsAndKeepsTheChoiceShown) {
    InstallTree tree;
    Pty pty(tree.program(), {}, {}, tree.bin());
    // Waits for the second entry, which is drawn after the first, so the copy taken next holds
    // both.
    ASSERT_TRUE(pty.WaitFor("Import to Talvik Sorn")) << pty.Output();
    const std::string menu = pty.Output();
    EXPECT_NE(menu.find("Choose the operation"), std::string::npos);
    EXPECT_LT(menu.find("Export from Talvik"), menu.find("Import to Talvik Sorn"));
    pty.Send(test::k_down);
    pty.Send(test::k_enter);
    ASSERT_TRUE(pty.WaitFor("Choose the operation: Import to Talvik Sorn")) << pty.Output();
    // The import path runs on from here; the test leaves it (the program is killed at the end).
    EXPECT_EQ(pty.Output().find("version"), std::string::npos);
}

TEST(MenuOnATerminal, InterruptLogsTheMenuError) {
    InstallTree tree;
    Pty pty(tree.program(), {}, {}, tree.bin());
    ASSERT_TRUE(pty.WaitFor("Import to Talvik Sorn")) << pty.Output();
    pty.Send(test::k_ctrlC);
    // Interrupting the menu still ends the program with status 0; the error shows on the screen
    // and in the log file.
    EXPECT_EQ(pty.Wait(), 0);
    EXPECT_NE(pty.Output().find("NewPrompt: ^C"), std::string::npos) << pty.Output();
    EXPECT_NE(tree.MigrateLog().find(R"("level":"error","msg":"NewPrompt: ^C")"), std::string::npos);
}

TEST(PromptOnATerminal, MaskedInputEchoesStarsAndHidesTheAnsweredLine) {
    test::TempDir dir;
    Pty pty(KMT_PROMPT_DRIVER, {"mask"}, {}, dir.path());
    ASSERT_TRUE(pty.WaitFor("Password: ")) << pty.Output();
    pty.Send("s3cr");
    ASSERT_TRUE(pty.WaitFor("****")) << pty.Output();
    // Backspace removes the "r" and "t" takes its place, so "s3cr" becomes "s3ct".
    pty.Send(std::string(test::k_backspace) + "t" + test::k_enter);
    ASSERT_TRUE(pty.WaitFor("answer=[s3ct]")) << pty.Output();
    EXPECT_EQ(pty.Wait(), 0);
    const std::string screen = pty.Output();
    // "answer=[" is eight characters long, so the first "s3c" anywhere must be the one inside the
    // report; an echo of the password would be found earlier.
    EXPECT_EQ(screen.find("s3c"), screen.find("answer=[s3ct]") + 8) << screen;  // only in the driver's report
    EXPECT_EQ(screen.find("\xE2\x9C\x94"), std::string::npos) << screen;        // no answered line left
}

TEST(PromptOnATerminal, ALongMaskedLineWritesAStarPerCharacter) {
    test::TempDir dir;
    Pty pty(KMT_PROMPT_DRIVER, {"mask"}, {}, dir.path());
    ASSERT_TRUE(pty.WaitFor("Password: ")) << pty.Output();
    const auto mark = pty.Output().size();
    const std::size_t length = 16000;
    // In pieces, so the terminal's input queue never holds more than the prompt reads at once.
    for (std::size_t sent = 0; sent < length; sent += 500) {
        pty.Send(std::string(500, 'p'));
        // Looks for one unbroken row of stars after the mark, so redrawing the prompt between keys
        // would break the match. It also makes sure a piece was consumed before the next is sent.
        ASSERT_TRUE(pty.WaitFor(std::string(sent + 500, '*'), mark)) << pty.Output().size();
    }
    pty.Send(test::k_enter);
    ASSERT_TRUE(pty.WaitFor("answer=[", mark)) << pty.Output().size();
    // The number of bytes written from the first key to the report: 16000 stars, plus at most 99
    // bytes for finishing the line.
    const auto drawn = pty.Output().find("answer=[", mark) - mark;
    EXPECT_GE(drawn, length);
    EXPECT_LT(drawn, length + 100) << "each key writes its star and nothing else";
    EXPECT_EQ(pty.Wait(), 0);
}

TEST(PromptOnATerminal, PortCheckShowsItsMessageAndHoldsEnter) {
    test::TempDir dir;
    Pty pty(KMT_PROMPT_DRIVER, {"port"}, {}, dir.path());
    ASSERT_TRUE(pty.WaitFor("Port: ")) << pty.Output();
    pty.Send("80a");
    ASSERT_TRUE(pty.WaitFor(">> invalid number")) << pty.Output();
    const auto mark = pty.Output().size();
    // The first Enter is held back because "80a" fails the check. Backspace leaves "80", which the
    // second Enter submits.
    pty.Send(test::k_enter);
    pty.Send(test::k_backspace);
    pty.Send(test::k_enter);
    ASSERT_TRUE(pty.WaitFor("answer=[80]", mark)) << pty.Output();
    EXPECT_EQ(pty.Wait(), 0);
}

}  // namespace
}  // namespace kmt::controller::prompt
