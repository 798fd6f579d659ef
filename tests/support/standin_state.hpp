// StandinState: what a running stand-in server holds, read from its control path GET /__standin/state;
// ChangeStandinSite: a change to the legacy stand-in's site while it runs (POST /__standin/site).
//
//   kmt::test::StandinProcess server({"--role", "new", "--tls"});
//   const nlohmann::json state = kmt::test::StandinState(server);
//   ASSERT_FALSE(state.is_discarded());
//   ASSERT_EQ(kmt::test::ChangeStandinSite(legacy, {{"remove", "devices"}, {"where", {{"id", 120}}}}), "");
//
// The test executable links cpp-httplib (with its TLS support) and nlohmann-json.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/standin_process.hpp"

namespace kmt::test {

// The server's state; a discarded value when it cannot be read (no answer, a status other than 200,
// a body that is not JSON). The stand-in's certificate is made at start, so it goes unchecked.
inline nlohmann::json StandinState(const StandinProcess& server) {
    httplib::Client client(server.url());
    client.enable_server_certificate_verification(false);
    auto res = client.Get("/__standin/state");
    if (!res || res->status != 200) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(res->body, nullptr, false);
}

// Applies a change (one operation or a list; see docs/DEVELOPING.md) to a legacy stand-in's site;
// answers the empty text when it was applied, otherwise why not.
inline std::string ChangeStandinSite(const StandinProcess& server, const nlohmann::json& change) {
    httplib::Client client(server.url());
    client.enable_server_certificate_verification(false);
    auto res = client.Post("/__standin/site", change.dump(), "application/json");
    if (!res) return "no answer from " + server.url();
    if (res->status == 200) return "";
    return "status " + std::to_string(res->status) + ": " + res->body;
}

}  // namespace kmt::test
