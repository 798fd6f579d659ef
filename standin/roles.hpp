// The two roles of the stand-in: the legacy server read from a fixture and the new server with
// an in-memory model.
#pragma once

#include "common.hpp"

namespace standin {

struct Login {
    std::string username = "admin";
    std::string password = "pelk";
};

// `fixture` is a site as standin/fixtures/site.json holds it; `fixture_dir` resolves image files.
std::unique_ptr<Role> NewLegacyRole(json fixture, const std::string& fixture_dir, const Login& login);

// `generation` 1 answers "/login" and "/api/users"; 2 answers "/auth", "/users" and "/roles".
// `fixture` may preset the site, users, roles, groups and devices (null for the stock state).
std::unique_ptr<Role> NewNewRole(int generation, const json& fixture, const Login& login);

// The site after `change`: one operation or a list of them, applied in order to a copy, so a
// change that fails leaves nothing changed (the error names the operation and why). Each names a
// member of the site with its verb: {"add": LIST, "value": RECORD}; {"update": LIST, "where":
// {MEMBER: VALUE...}, "set": {...}} merges "set" (a JSON merge patch) into every record that
// matches; {"put": KEYED, "key": KEY, "value": VALUE}; {"remove": LIST, "where": {...}}. A keyed
// member ("device_access", "preferences", ...) takes "key" instead of "where" in "update" and
// "remove". Updates and removals must match something.
json ChangeSite(const json& site, const json& change);

// A deterministic large legacy site for the benchmarks, from "devices=5000,links=10000,groups=20,events=50".
json GenerateSite(const std::string& recipe);

}  // namespace standin
