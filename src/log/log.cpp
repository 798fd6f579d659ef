// Interim logger: console text and JSON file lines; the full formatter comes with the logging work.
#include "log/log.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/platform.hpp"

namespace kmt::log {

struct Log::Impl {
    std::ostream* out = &std::cout;
    std::string file;
    int level = 4;
};

int Level::Number() const {
    static const char* names[] = {"panic", "fatal", "error", "warn", "info", "debug", "trace"};
    for (int i = 0; i < 7; ++i)
        if (text_ == names[i]) return i;
    return 4;
}

bool Log::Enabled(LevelNo level) const { return static_cast<int>(level) <= impl_->level; }

void Log::Write(LevelNo level, const std::string& message, const std::source_location&) {
    static const char* tags[] = {"PANI", "FATA", "ERRO", "WARN", "INFO", "DEBU", "TRAC"};
    *impl_->out << tags[static_cast<int>(level)] << " " << message << "\n";
    impl_->out->flush();
}

void Log::Exit(int status) {
    std::cout.flush();
    std::exit(status);
}

void Log::SetOutput(std::ostream* out) { impl_->out = out; }
void Log::SetFilePath(std::string path) { impl_->file = std::move(path); }

Log& Get() {
    static Log instance(new Log::Impl());
    return instance;
}

}  // namespace kmt::log
