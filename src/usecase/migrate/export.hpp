// The export use case: reads the legacy server through ThreeX and writes the data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

namespace kmt::usecase {

// The legacy versions whose data this export understands, as the installation's version file spells them.
inline constexpr const char* k_supported_export_versions[] = {"3.2.8", "3.2.9", "3.2.11", "3.2.13"};

class Export final : public ExportUseCase {
public:
    // `dataPath` must already exist; NewExport prepares it.
    Export(ThreeX& threeX, std::string dataPath, modules::DB db, Sleeper& sleeper = DefaultSleeper(),
           Tally* tally = nullptr);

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

private:
    // Writes a record or a list into the data directory in its indented layout.
    template <class T>
    Result<void> marshalAndWriteFile(const std::string& name, const T& value) {
        return usecase::marshalAndWriteFile(dataPath_, name, value);
    }
    // Writes `n` records of `kind` into one file and reports them written, or failed when the
    // file cannot be written.
    template <class T>
    Result<void> keep(Kind kind, const std::string& name, const T& value, std::int64_t n) {
        auto written = marshalAndWriteFile(name, value);
        if (written)
            tally_.Count(kind, Outcome::Written, n);
        else
            tally_.Count(kind, Reason::NotWritten, n);
        return written;
    }
    // Writes one of the files with a fixed name; the records must be the file's own kind.
    template <class T>
    Result<void> writeDataFile(const DataFile<T>& file, const entity::List<T>& records) {
        return marshalAndWriteFile(std::string(file.name), records);
    }
    // keep() for one of the files with a fixed name.
    template <class T>
    Result<void> keep(Kind kind, const DataFile<T>& file, const entity::List<T>& records, std::int64_t n) {
        return keep(kind, std::string(file.name), records, n);
    }
    // The records of a list just read from the server, reported read and kept in their file.
    template <class T>
    Result<void> keepRead(Kind kind, const DataFile<T>& file, const entity::List<T>& list) {
        tally_.Count(kind, Outcome::Read, RecordCount(list));
        return keep(kind, file, list, RecordCount(list));
    }
    // A list read from the server with `read`, reported read and kept in its file.
    template <class T>
    Result<void> readAndKeep(Kind kind, Result<entity::List<T>> (ThreeX::*read)(), const DataFile<T>& file) {
        auto list = (threeX_.*read)();
        if (!list) return list.error();
        return keepRead(kind, file, *list);
    }

    // One read of the settings and the keeping of its answer, to run later: each settings file
    // holds one setting as the legacy server answered it; a read that answers two fills two.
    template <class Answer, class... Files>
    std::function<Result<void>()> settingRead(Result<Answer> (ThreeX::*read)(), Files... files) {
        return [this, read, files...]() -> Result<void> {
            auto answer = (threeX_.*read)();
            if (!answer) return answer.error();
            return keepSettings(*answer, files...);
        };
    }
    template <class T>
    Result<void> keepSettings(const entity::List<T>& setting, const DataFile<T>& file) {
        tally_.Count(Kind::Settings, Outcome::Read);
        return keep(Kind::Settings, file, setting, 1);
    }
    template <class A, class B>
    Result<void> keepSettings(const std::pair<entity::List<A>, entity::List<B>>& settings,
                              const DataFile<A>& first, const DataFile<B>& second) {
        if (auto r = keepSettings(settings.first, first); !r) return r;
        return keepSettings(settings.second, second);
    }

    ThreeX& threeX_;
    std::string dataPath_;
    modules::DB db_;
    Sleeper& sleeper_;
    Tally& tally_;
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
};

// The setup of the shipped program: the installation as read, data/ beside the program.
ExportSetup DefaultExportSetup(modules::Installation installation);

// Checks the installed legacy version and the database settings and prepares the data directory
// anew; when the version or the settings cannot be used the directory is left as it was.
Result<std::unique_ptr<ExportUseCase>> NewExport(ThreeX& threeX, const ExportSetup& setup);

}  // namespace kmt::usecase
