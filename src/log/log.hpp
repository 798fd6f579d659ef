// The one shared levelled logger: console (text or JSON) and migrate.log beside the program (JSON).
#pragma once

#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.hpp"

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

// A format text that remembers where it was written, for caller reporting.
struct Where {
    std::string_view format;
    std::source_location location;
    template <class S>
    Where(const S& text, std::source_location loc = std::source_location::current())
        : format(text), location(loc) {}
};

class Log {
public:
    template <class... Args>
    void Logf(LevelNo level, Where where, Args&&... args) {
        if (!Enabled(level)) return;
        Write(level, Sprintf(where.format, std::forward<Args>(args)...), where.location);
    }
    template <class... Args> void Infof(Where w, Args&&... a) { Logf(LevelNo::Info, w, std::forward<Args>(a)...); }
    template <class... Args> void Warnf(Where w, Args&&... a) { Logf(LevelNo::Warn, w, std::forward<Args>(a)...); }
    template <class... Args> void Errorf(Where w, Args&&... a) { Logf(LevelNo::Error, w, std::forward<Args>(a)...); }
    template <class... Args> void Debugf(Where w, Args&&... a) { Logf(LevelNo::Debug, w, std::forward<Args>(a)...); }
    template <class... Args> void Tracef(Where w, Args&&... a) { Logf(LevelNo::Trace, w, std::forward<Args>(a)...); }
    // Writes the line at fatal level, then ends the process with exit status 1.
    template <class... Args>
    [[noreturn]] void Fatalf(Where w, Args&&... a) {
        Write(LevelNo::Fatal, Sprintf(w.format, std::forward<Args>(a)...), w.location);
        Exit(1);
    }
    // Plain variants: the message is the text itself, not a format.
    void Log_(LevelNo level, std::string_view message,
              std::source_location loc = std::source_location::current()) {
        if (Enabled(level)) Write(level, std::string(message), loc);
    }
    void Info(std::string_view m, std::source_location l = std::source_location::current()) { Log_(LevelNo::Info, m, l); }
    void Warn(std::string_view m, std::source_location l = std::source_location::current()) { Log_(LevelNo::Warn, m, l); }
    void Error(std::string_view m, std::source_location l = std::source_location::current()) { Log_(LevelNo::Error, m, l); }
    [[noreturn]] void Fatal(std::string_view m, std::source_location l = std::source_location::current()) {
        Write(LevelNo::Fatal, std::string(m), l);
        Exit(1);
    }

    bool Enabled(LevelNo level) const;
    void Write(LevelNo level, const std::string& message, const std::source_location& location);
    [[noreturn]] void Exit(int status);

    // Test seams: where console lines go (standard output by default) and the log file's path.
    void SetOutput(std::ostream* out);
    void SetFilePath(std::string path);

    struct Impl;
    explicit Log(Impl* impl) : impl_(impl) {}

private:
    Impl* impl_;
};

// The shared instance, built on the first call (environment read once).
Log& Get();

}  // namespace kmt::log
