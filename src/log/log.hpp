// The one shared levelled logger: console (text or JSON) and migrate.log beside the program (JSON).
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.hpp"
#include "base/result.hpp"

namespace kmt::log {

// A level's text ("panic" ... "trace"); any other text counts as info.
class Level {
public:
    explicit Level(std::string text = "info") : text_(std::move(text)) {}
    const std::string& String() const { return text_; }
    int Number() const;  // panic 0, fatal 1, error 2, warn 3, info 4, debug 5, trace 6
private:
    std::string text_;
};

enum class LevelNo { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// The console format: "text" (coloured) or "json".
using Format = std::string;

// The logger's settings; the defaults are those in force before the environment is read.
struct Config {
    std::string timeFormat = "%Y-%m-%d %H:%M:%S";  // strftime form, local time
    Format format = "text";
    Level level{"info"};
    bool needCaller = false;
    std::string fileName = "migrate";
};

// The three logging variables as found in the environment; unset ones stay empty or false.
struct Env {
    std::string Level;        // LOG_LEVEL
    std::string Format;       // LOG_FORMAT
    bool NeedCaller = false;  // LOG_NEED_CALLER
};

// Reads LOG_LEVEL, LOG_FORMAT and LOG_NEED_CALLER through `getenv`. Fails when LOG_NEED_CALLER is
// set to anything but a boolean spelling (1, t, T, TRUE, true, True and the matching false ones).
using Getenv = std::function<const char*(const char*)>;
Result<Env> readEnv(const Getenv& getenv = {});
// Applies the environment to the defaults: unknown levels and formats fall back to info and text.
Config ConfigFromEnv(const Env& env);

// A format text, or a plain message, that remembers where it was written, for caller reporting.
struct Where {
    std::string_view format;
    std::source_location location;
    template <class S>
    Where(const S& text, std::source_location loc = std::source_location::current())
        : format(text), location(loc) {}
};

// Something else drawn on the terminal (a progress line) that console lines must not run into:
// cleared before each console line and drawn again after it.
class ConsoleNeighbour {
public:
    virtual ~ConsoleNeighbour() = default;
    virtual void BeforeLine() = 0;
    virtual void AfterLine() = 0;
};

// Where the lines go for a while instead of being written at once: a run that writes its files
// behind its reads hands its lines over too, so they keep the order things happened in.
class LineQueue {
public:
    virtual ~LineQueue() = default;
    // Takes `write`, which writes one line, to run after everything handed over before it; false:
    // the caller writes the line now (the queue is at that line already).
    virtual bool Defer(std::function<void()> write) = 0;
    // Waits until every line handed over has been written.
    virtual void Flush() = 0;
};

class Log {
public:
    // A logger writing to standard output and to `basePath`/<fileName>.log. Get() builds the shared
    // one; tests build their own.
    Log(Config config, std::filesystem::path basePath);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    template <class... Args>
    void Logf(LevelNo level, Where where, Args&&... args) {
        if (!Enabled(level)) return;
        Write(level, format(where.format, std::forward<Args>(args)...), where.location);
    }
    // One line a level: the formatting and plain entry points only name their level.
    void Infof(Where w, auto&&... a) { Logf(LevelNo::Info, w, std::forward<decltype(a)>(a)...); }
    void Warnf(Where w, auto&&... a) { Logf(LevelNo::Warn, w, std::forward<decltype(a)>(a)...); }
    void Errorf(Where w, auto&&... a) { Logf(LevelNo::Error, w, std::forward<decltype(a)>(a)...); }
    void Debugf(Where w, auto&&... a) { Logf(LevelNo::Debug, w, std::forward<decltype(a)>(a)...); }
    void Tracef(Where w, auto&&... a) { Logf(LevelNo::Trace, w, std::forward<decltype(a)>(a)...); }
    // Writes the line at fatal level, then ends the process with exit status 1.
    [[noreturn]] void Fatalf(Where w, auto&&... a) {
        Logf(LevelNo::Fatal, w, std::forward<decltype(a)>(a)...);
        Exit(1);
    }
    // Plain variants: the message is the text itself, not a format.
    void Print(LevelNo level, std::string_view message,
               std::source_location loc = std::source_location::current()) {
        if (Enabled(level)) Write(level, std::string(message), loc);
    }
    void Info(Where m) { Print(LevelNo::Info, m.format, m.location); }
    void Warn(Where m) { Print(LevelNo::Warn, m.format, m.location); }
    void Error(Where m) { Print(LevelNo::Error, m.format, m.location); }
    void Debug(Where m) { Print(LevelNo::Debug, m.format, m.location); }
    void Trace(Where m) { Print(LevelNo::Trace, m.format, m.location); }
    [[noreturn]] void Fatal(Where m) {
        Print(LevelNo::Fatal, m.format, m.location);
        Exit(1);
    }

    bool Enabled(LevelNo level) const;
    // Writes one line: first to the log file as JSON, then to the console.
    void Write(LevelNo level, const std::string& message, const std::source_location& location);
    // Flushes the console and ends the process with `status`.
    [[noreturn]] void Exit(int status);

    const Config& config() const;
    const std::filesystem::path& basePath() const;
    // The log file: <basePath>/<fileName>.log.
    std::filesystem::path FilePath() const;

    // The neighbour told around each console line; nullptr (the default) for none. The caller
    // keeps it alive while it is set.
    void SetConsoleNeighbour(ConsoleNeighbour* neighbour);
    // Lines are formatted when they are logged and handed to `queue` to be written; nullptr (the
    // default): written at once. The caller keeps it alive while it is set.
    void SetLineQueue(LineQueue* queue);

    // Where console lines go (standard output by default; standard error while a command writes
    // a document on standard output) and the log file's path (empty: no file). A file that cannot
    // be opened is reported once, on standard error.
    void SetOutput(std::ostream* out);
    void SetFilePath(std::string path);

    // The two line forms, for a given level, message, timestamp and source position ("" for none).
    std::string FormatText(LevelNo level, std::string_view message, std::string_view time,
                           std::string_view caller) const;
    std::string FormatJSON(LevelNo level, std::string_view message, std::string_view time,
                           std::string_view caller) const;

    struct Impl;

private:
    // A format that does not fit its arguments must not take the program down: the line keeps
    // the format text and says what was wrong.
    template <class... Args>
    static std::string format(std::string_view text, Args&&... args) {
        try {
            return Sprintf(text, std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            return std::string(text) + " (bad log format: " + e.what() + ")";
        }
    }

    std::unique_ptr<Impl> impl_;
};

// The shared instance, built on the first call: the environment is read once and the log file
// lies beside the running executable until the program names another (the bin directory of the
// installation it works on) or none. Stops the program (message on standard error, exit status
// 1) when the executable's path cannot be determined or LOG_NEED_CALLER is not a boolean.
Log& Get();

}  // namespace kmt::log
