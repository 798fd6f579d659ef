// The export use case: reads the legacy server through ThreeX and writes the data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/sleeper.hpp"
#include "entity/entity.hpp"
#include "usecase/datadir/data_dir.hpp"
#include "usecase/modules/database.hpp"
#include "usecase/modules/installation.hpp"
#include "usecase/ports/data_files.hpp"
#include "usecase/ports/export_usecase.hpp"
#include "usecase/ports/tally.hpp"
#include "usecase/ports/threex.hpp"
#include "usecase/ports/write_behind.hpp"

namespace kmt::usecase {

// The legacy versions whose data this export understands, as the installation's version file spells them.
inline constexpr const char* k_supported_export_versions[] = {"3.2.8", "3.2.9", "3.2.11", "3.2.13"};

class Export final : public ExportUseCase {
public:
    // `dataPath` must already exist; NewExport prepares it.
    // `digests`, when given, is told the SHA-256 of every data file written. `behind`, when given,
    // writes the files behind the reads that follow (and `tally` must be told in its order too);
    // otherwise each file is written at once.
    Export(ThreeX& threeX, std::string dataPath, modules::DB db, Sleeper& sleeper = DefaultSleeper(),
           Tally* tally = nullptr, WrittenDigests* digests = nullptr, WriteBehind* behind = nullptr);

    Result<void> Done() override;
    Result<void> ExportAPIKeys() override;
    Result<void> ExportActions() override;
    Result<void> ExportConfigCenter() override;
    Result<void> ExportCustomEvent() override;
    Result<void> ExportDevices() override;
    Result<entity::List<entity::Group>> ExportGroup() override;
    Result<void> ExportJobs() override;
    Result<void> ExportLinks(const std::vector<std::int64_t>& group_ids) override;
    Result<void> ExportNotifications() override;
    Result<void> ExportPreference() override;
    Result<void> ExportUsers() override;

    const std::string& dataPath() const { return dataPath_; }
    // Where the files go: behind the reads, or at once.
    WriteBehind& behind() const { return behind_; }

private:
    // Writes a record or a list into the data directory in its indented layout, behind the reads
    // that follow: the write's own result when it was done at once (see WriteBehind::Then).
    template <class T>
    Result<void> writeBehind(std::string name, T value) {
        return behind_.Then(
            [this, name = std::move(name), value = std::move(value)] {
                return usecase::marshalAndWriteFile(dataPath_, name, value, digests_);
            },
            WriteBehind::Weight::Heavy);
    }
    // Counts the `n` records of `kind` a file holds as written, or not written when it failed.
    Result<void> counted(Kind kind, std::int64_t n, Result<void> written) {
        if (written)
            tally_.Count(kind, Outcome::Written, n);
        else
            tally_.Count(kind, Reason::NotWritten, n);
        return written;
    }
    // Writes `n` records of `kind` into one file and reports them written, or failed when the
    // file cannot be written.
    template <class T>
    Result<void> keep(Kind kind, std::string name, T value, std::int64_t n) {
        return behind_.Then(
            [this, kind, name = std::move(name), value = std::move(value), n]() -> Result<void> {
                return counted(kind, n, usecase::marshalAndWriteFile(dataPath_, name, value, digests_));
            },
            WriteBehind::Weight::Heavy);
    }
    // The data directory's text of `value`, encoded behind the reads that follow: ready once the
    // tasks handed over before a later keepEncoded have run.
    template <class T>
    std::shared_ptr<Result<std::string>> encodeBehind(std::shared_ptr<const T> value) {
        auto encoded = std::make_shared<Result<std::string>>(Error{});
        (void)behind_.Then(
            [value = std::move(value), encoded] {
                *encoded = entity::MarshalIndent(*value);
                return Ok();
            },
            WriteBehind::Weight::Heavy);
        return encoded;
    }
    // keep() of a file whose text encodeBehind made.
    Result<void> keepEncoded(Kind kind, std::string name, std::shared_ptr<Result<std::string>> encoded,
                             std::int64_t n) {
        return behind_.Then(
            [this, kind, name = std::move(name), encoded = std::move(encoded), n]() -> Result<void> {
                return counted(kind, n,
                               *encoded ? WriteDataFile(dataPath_, name, **encoded, digests_)
                                        : Result<void>(encoded->error()));
            },
            WriteBehind::Weight::Heavy);
    }
    // Writes one of the files with a fixed name; the records must be the file's own kind.
    template <class T>
    Result<void> writeDataFile(const DataFile<T>& file, entity::List<T> records) {
        return writeBehind(std::string(file.name), std::move(records));
    }
    // keep() for one of the files with a fixed name.
    template <class T>
    Result<void> keep(Kind kind, const DataFile<T>& file, entity::List<T> records, std::int64_t n) {
        return keep(kind, std::string(file.name), std::move(records), n);
    }
    // The records of a list just read from the server, reported read and kept in their file.
    template <class T>
    Result<void> keepRead(Kind kind, const DataFile<T>& file, entity::List<T> list) {
        const auto n = RecordCount(list);
        tally_.Count(kind, Outcome::Read, n);
        return keep(kind, file, std::move(list), n);
    }
    // A list read from the server with `read`, reported read and kept in its file.
    template <class T>
    Result<void> readAndKeep(Kind kind, Result<entity::List<T>> (ThreeX::*read)(), const DataFile<T>& file) {
        auto list = (threeX_.*read)();
        if (!list) return list.error();
        return keepRead(kind, file, std::move(*list));
    }
    // The failure of a file handed over earlier, once it is known: the operation starts nothing
    // more. Empty while there is none.
    std::optional<Error> failedBehind() const {
        if (!behind_.Failed()) return std::nullopt;
        return behind_.Failure();
    }

    // One read of the settings and the keeping of its answer, to run later: each settings file
    // holds one setting as the legacy server answered it; a read that answers two fills two.
    template <class Answer, class... Files>
    std::function<Result<void>()> settingRead(Result<Answer> (ThreeX::*read)(), Files... files) {
        return [this, read, files...]() -> Result<void> {
            auto answer = (threeX_.*read)();
            if (!answer) return answer.error();
            return keepSettings(std::move(*answer), files...);
        };
    }
    template <class T>
    Result<void> keepSettings(entity::List<T> setting, const DataFile<T>& file) {
        tally_.Count(Kind::Settings, Outcome::Read);
        return keep(Kind::Settings, file, std::move(setting), 1);
    }
    template <class A, class B>
    Result<void> keepSettings(std::pair<entity::List<A>, entity::List<B>> settings, const DataFile<A>& first,
                              const DataFile<B>& second) {
        if (auto r = keepSettings(std::move(settings.first), first); !r) return r;
        return keepSettings(std::move(settings.second), second);
    }

    ThreeX& threeX_;
    std::string dataPath_;
    modules::DB db_;
    Sleeper& sleeper_;
    Tally& tally_;
    WrittenDigests* digests_;
    WriteBehind& behind_;
};

// What NewExport is given and prepares.
struct ExportSetup {
    // The installed version and database settings, as the run read them.
    modules::Installation installation;
    // Deletes and re-creates the data directory, returning its path.
    std::function<Result<std::string>()> prepare_data_path;
    Sleeper* sleeper = nullptr;
    // Told what became of every record; nullptr: nobody is told.
    Tally* tally = nullptr;
    // Told the SHA-256 of every data file written, for the checksum list; nullptr: nobody is told.
    WrittenDigests* digests = nullptr;
    // Writes and flushes the files behind the reads that follow; nullptr: each file at once.
    WriteBehind* behind = nullptr;
};

// The setup of the shipped program: the installation as read, data/ beside the program.
ExportSetup DefaultExportSetup(modules::Installation installation);

// Checks the installed legacy version and the database settings and prepares the data directory
// anew; when the version or the settings cannot be used the directory is left as it was.
Result<std::unique_ptr<ExportUseCase>> NewExport(ThreeX& threeX, const ExportSetup& setup);

}  // namespace kmt::usecase
