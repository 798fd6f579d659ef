#include "log/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace kmt::log {
namespace fs = std::filesystem;

namespace {

// These four tables are indexed by the number of a LevelNo, so their order must follow that enum;
// a new level also changes the loop bound in Level::Number.
constexpr const char* k_levelTexts[] = {"panic", "fatal", "error", "warn", "info", "debug", "trace"};
// Differs from k_levelTexts at warn only: JSON lines say "warning", while LOG_LEVEL is matched
// against "warn".
constexpr const char* k_jsonNames[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
constexpr const char* k_tags[] = {"PANI", "FATA", "ERRO", "WARN", "INFO", "DEBU", "TRAC"};
constexpr int k_colours[] = {31, 31, 31, 33, 36, 37, 37};
constexpr std::size_t k_messageWidth = 44;

// Drops one newline at most, so "done\n\n" keeps its first.
std::string stripTrailingNewline(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    return std::string(message);
}

// Matches exact spellings only: "yes", "tRUE" and an empty text give nullopt, which readEnv turns
// into an error.
std::optional<bool> parseBool(std::string_view text) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == t) return true;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        if (text == f) return false;
    return std::nullopt;
}

}  // namespace

int Level::Number() const {
    for (int i = 0; i < 7; ++i)
        if (text_ == k_levelTexts[i]) return i;
    return 4;
}

Result<Env> readEnv(const Getenv& getenv) {
    // An empty Getenv, the default argument, means the process environment.
    auto get = [&](const char* name) -> const char* { return getenv ? getenv(name) : std::getenv(name); };
    Env env;
    if (const char* v = get("LOG_LEVEL")) env.Level = v;
    if (const char* v = get("LOG_FORMAT")) env.Format = v;
    if (const char* v = get("LOG_NEED_CALLER")) {
        const auto flag = parseBool(v);
        if (!flag) return Errorf("LOG_NEED_CALLER: invalid boolean value \"%s\"", v);
        env.NeedCaller = *flag;
    }
    return env;
}

Config ConfigFromEnv(const Env& env) {
    Config config;
    // The match is case-sensitive: "WARN" equals no entry and leaves the default level in place.
    for (const char* t : k_levelTexts)
        if (env.Level == t) config.level = Level(env.Level);
    if (env.Format == "json" || env.Format == "text") config.format = env.Format;
    config.needCaller = env.NeedCaller;
    return config;
}

struct Log::Impl {
    Config config;
    fs::path basePath;
    fs::path file;
    std::ostream* out = &std::cout;
    ConsoleNeighbour* neighbour = nullptr;
    std::atomic<LineQueue*> queue{nullptr};
    std::atomic<int> level{4};
    std::mutex writeMutex;  // one line at a time, on the file and on the console
    bool openFailureTold = false;

    std::string timestamp() const {
        const std::tm local = platform::LocalTime(std::time(nullptr));
        char buf[128];
        // strftime returns 0 when the result does not fit buf; the timestamp is then empty.
        const auto n = std::strftime(buf, sizeof buf, config.timeFormat.c_str(), &local);
        return std::string(buf, n);
    }

    // The statement's file as the build recorded it, less the program's directory.
    std::string caller(const std::source_location& loc) const {
        if (!config.needCaller) return "";
        std::string source = loc.file_name();
        const std::string prefix = basePath.string() + "/";
        for (auto pos = source.find(prefix); pos != std::string::npos; pos = source.find(prefix, pos))
            source.erase(pos, prefix.size());
        return Sprintf("%s:%d", source, static_cast<int>(loc.line()));
    }

    // Called with writeMutex held.
    void appendToFile(const std::string& line) {
        if (file.empty()) return;
        std::error_code ec;
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        std::FILE* f = std::fopen(file.c_str(), "a");
        if (f == nullptr) {
            // Once: the same words before every line would bury the lines themselves.
            if (!openFailureTold)
                std::fprintf(stderr, "cannot open log file %s: %s\n", file.c_str(), std::strerror(errno));
            openFailureTold = true;
            return;
        }
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
};

Log::Log(Config config, fs::path basePath) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->basePath = std::move(basePath);
    impl_->file = impl_->basePath / (impl_->config.fileName + ".log");
    impl_->level = impl_->config.level.Number();
}

Log::~Log() = default;

bool Log::Enabled(LevelNo level) const {
    // Lower numbers are more severe: at warn (3), error (2) passes and info (4) does not.
    return static_cast<int>(level) <= impl_->level.load();
}

std::string Log::FormatText(LevelNo level, std::string_view message, std::string_view time,
                            std::string_view caller) const {
    const int n = static_cast<int>(level);
    std::string line = Sprintf("\x1b[%dm%s\x1b[0m[%s]", k_colours[n], k_tags[n], std::string(time));
    if (!caller.empty()) line += Sprintf("[%s]", std::string(caller));
    std::string text = stripTrailingNewline(message);
    // Counts characters, not bytes, so accented text still lines up. "done" gets 40 spaces; a
    // message of 44 or more is left as it is.
    const auto width = CharacterCount(text);
    if (width < k_messageWidth) text.append(k_messageWidth - width, ' ');
    line += ' ';
    line += text;
    line += " \n";
    return line;
}

std::string Log::FormatJSON(LevelNo level, std::string_view message, std::string_view time,
                            std::string_view caller) const {
    std::string line = "{";
    if (!caller.empty()) {
        line += "\"func\":";
        AppendJsonString(line, caller, MarkupEscapes::Kept);
        line += ',';
    }
    line += "\"level\":";
    AppendJsonString(line, k_jsonNames[static_cast<int>(level)], MarkupEscapes::Kept);
    line += ",\"msg\":";
    // Unlike the text form, a trailing newline stays in the message, inside the JSON string.
    AppendJsonString(line, message, MarkupEscapes::Kept);
    line += ",\"time\":";
    AppendJsonString(line, time, MarkupEscapes::Kept);
    line += "}\n";
    return line;
}

void Log::Write(LevelNo level, const std::string& message, const std::source_location& location) {
    // The time is the moment of logging, whenever the line is written.
    std::string time = impl_->timestamp();
    std::string caller = impl_->caller(location);
    std::string json = FormatJSON(level, message, time, caller);
    auto write = [this, level, message, time = std::move(time), caller = std::move(caller),
                  json = std::move(json)] {
        std::lock_guard lock(impl_->writeMutex);
        impl_->appendToFile(json);
        if (impl_->neighbour != nullptr) impl_->neighbour->BeforeLine();
        *impl_->out << (impl_->config.format == "json" ? json : FormatText(level, message, time, caller));
        impl_->out->flush();
        if (impl_->neighbour != nullptr) impl_->neighbour->AfterLine();
    };
    if (LineQueue* queue = impl_->queue.load(); queue != nullptr && queue->Defer(write)) return;
    write();
}

void Log::Exit(int status) {
    if (LineQueue* queue = impl_->queue.load(); queue != nullptr) queue->Flush();
    // The process ends here: nothing is drawn below the last line.
    if (impl_->neighbour != nullptr) impl_->neighbour->BeforeLine();
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}

const Config& Log::config() const {
    return impl_->config;
}
const fs::path& Log::basePath() const {
    return impl_->basePath;
}
fs::path Log::FilePath() const {
    return impl_->file;
}

void Log::SetConsoleNeighbour(ConsoleNeighbour* neighbour) {
    // Taking the lock keeps the neighbour from changing between BeforeLine and AfterLine of one
    // line.
    std::lock_guard lock(impl_->writeMutex);
    impl_->neighbour = neighbour;
}

void Log::SetLineQueue(LineQueue* queue) {
    impl_->queue.store(queue);
}

void Log::SetOutput(std::ostream* out) {
    impl_->out = out;
}
void Log::SetFilePath(std::string path) {
    std::lock_guard lock(impl_->writeMutex);
    impl_->file = std::move(path);
    impl_->openFailureTold = false;
}

namespace {

Log* buildShared() {
    auto dir = platform::ExecutableDir();
    if (!dir) {
        // No logger exists yet, so start-up errors go straight to standard error.
        std::fprintf(stderr, "cannot start: %s\n", dir.error().message.c_str());
        std::exit(1);
    }
    auto env = readEnv();
    if (!env) {
        std::fprintf(stderr, "cannot start: %s\n", env.error().message.c_str());
        std::exit(1);
    }
    return new Log(ConfigFromEnv(*env), *dir);
}

}  // namespace

Log& Get() {
    // Never destroyed: lines logged while the process ends still find their logger.
    static Log* instance = buildShared();
    return *instance;
}

}  // namespace kmt::log
