// Asks one prompt on the real terminal and prints the outcome: "answer=[...]" or "error=[...]".
// Kinds: mask (a masked password, answered line hidden), port (the port check), confirm, select.
#include <cstdio>
#include <string>

#include "controller/prompt/prompt.hpp"
#include "controller/prompt/validate.hpp"

using namespace kmt::controller::prompt;

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    kmt::Result<std::string> answer = kmt::Error{"unknown kind"};
    if (kind == "mask") answer = Text({"Password", nullptr, true, true});
    if (kind == "port") answer = Text({"Port", portValidate, false, false});
    if (kind == "select") answer = Select({"Scheme", {"http", "https"}, true});
    if (kind == "confirm") {
        auto yes = Confirm({"Confirm", true});
        answer = yes ? kmt::Result<std::string>(*yes ? "yes" : "no") : kmt::Result<std::string>(yes.error());
    }
    if (answer)
        std::printf("answer=[%s]\n", answer->c_str());
    else
        std::printf("error=[%s]\n", answer.error().message.c_str());
    return 0;
}
