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

// A deterministic large legacy site for the benchmarks, from "devices=5000,links=10000,groups=20,events=50".
json GenerateSite(const std::string& recipe);

}  // namespace standin
