/*
 * Asks for the operation through Select and branches on the text it returns, so the two menu
 * strings also serve as keys; a failed or interrupted menu is logged and nothing runs.
 */
#include "controller/prompt/prompt.hpp"

#include "log/log.hpp"

namespace kmt::controller::prompt {

namespace {

constexpr const char* k_exportItem = "Export from Talvik";
constexpr const char* k_importItem = "Import to Talvik Sorn";

}  // namespace

void NewPrompt() {
    auto chosen = Select({"Choose the operation", {k_exportItem, k_importItem}, false});
    if (!chosen) {
        log::Get().Errorf("NewPrompt: %s", chosen.error().message);
        return;
    }
    Prompt answers;
    if (*chosen == k_exportItem)
        answers.Export();
    else if (*chosen == k_importItem)
        answers.Import();
}

}  // namespace kmt::controller::prompt
