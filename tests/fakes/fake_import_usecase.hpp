// FakeImportUseCase: records which import operations ran, in order; any of them can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "usecase/ports/import_usecase.hpp"

namespace kmt::test {

// Logs import operations instead of performing them, answering Ok or the error a test prepared.
// The log belongs to the test and is only referenced here, so it can still be read once the code
// under test has destroyed this object. Operations that yield an ID map answer with an empty one
// on success.
class FakeImportUseCase final : public usecase::ImportUseCase {
public:
    // Every call in order, into a list the test keeps: the front end owns and ends the use case.
    std::vector<std::string>& calls;
    // Operation name -> the error it returns.
    std::map<std::string, Error> failures;
    // The list c must outlive this object. The failures are taken by value, so later changes to
    // the test's own map have no effect here.
    explicit FakeImportUseCase(std::vector<std::string>& c, std::map<std::string, Error> f)
        : calls(c), failures(std::move(f)) {}

    Result<void> Done() override { return run("Done"); }
    // Answers without going through run, so it leaves no entry in calls and does not look at
    // failures.
    Result<std::map<std::string, std::int64_t>> GetNewDeviceIDMap() override {
        return std::map<std::string, std::int64_t>{};
    }
    Result<void> ImportAPIKeys() override { return run("ImportAPIKeys"); }
    Result<void> ImportDevice() override { return run("ImportDevice"); }
    Result<void> ImportJob() override { return run("ImportJob"); }
    Result<void> ImportLinks() override { return run("ImportLinks"); }
    Result<void> ImportUsers() override { return run("ImportUsers"); }
    Result<void> MoveDevice() override { return run("MoveDevice"); }
    Result<void> MoveGroup() override { return run("MoveGroup"); }
    Result<void> ProcessActionsFiles() override { return run("ProcessActionsFiles"); }
    Result<void> ProcessConfigCenterFiles() override { return run("ProcessConfigCenterFiles"); }
    Result<void> ProcessCustomEventFiles() override { return run("ProcessCustomEventFiles"); }
    Result<std::map<std::int64_t, std::int64_t>> ProcessGroupFiles() override {
        if (auto r = run("ProcessGroupFiles"); !r) return r.error();
        return std::map<std::int64_t, std::int64_t>{};
    }
    Result<void> ProcessNotificationsFiles() override { return run("ProcessNotificationsFiles"); }
    Result<void> ProcessPreferenceFiles() override { return run("ProcessPreferenceFiles"); }
    Result<std::map<std::int64_t, std::int64_t>> LoadGroupMap() override {
        if (auto r = run("LoadGroupMap"); !r) return r.error();
        return std::map<std::int64_t, std::int64_t>{};
    }

private:
    // Logs first and looks up second, so a failing operation is logged too. The key must match the
    // whole name.
    Result<void> run(const std::string& name) {
        calls.push_back(name);
        if (auto f = failures.find(name); f != failures.end()) return f->second;
        return Ok();
    }
};

}  // namespace kmt::test
