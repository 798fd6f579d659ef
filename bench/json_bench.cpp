// Encodes and decodes a generated devices.json of about 50 MB and prints the throughput and the
// peak memory of each direction as ratios to the file's size. Each direction runs in a fresh
// process (this program started again), so its peak memory is its own.
//
//   json_bench [SIZE_MB]           runs everything (default 50)
//   json_bench decode|encode FILE  one direction, used by the run above
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "entity/entity.hpp"
#include "platform/platform.hpp"

// Writes generated devices to a temporary file, then starts this executable once to decode that
// file and once to encode its records. Each child times its own call and prints its own report,
// and the file is the only data handed from the parent to the children. RunChild waits for its
// child and ends the whole run on a failure, so encoding is measured only after decoding has
// succeeded.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kmt::entity::Device;

// The fields depend on the index alone, so a given size produces the same records on each run.
Device MakeDevice(std::int64_t i) {
    Device d;
    // The quotes must be escaped in JSON, so each record takes both directions through their
    // escape handling.
    d.Alias = "switch-" + std::to_string(i) + " <core> & \"edge\"";
    d.Group = i % 97;
    d.IcmpPollingInterval = 30;
    d.IcmpUnreachableWarningThreshold = 3;
    d.IconID = i % 13;
    d.IconURL = i % 5 == 0 ? "dev_images/{" + std::to_string(i) + "}.png" : "";
    d.ID = 100000 + i;
    // The index is spread over the last three octets: 70000 gives 10.1.17.112.
    d.IP = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
    // The dash is outside ASCII and takes three bytes in UTF-8.
    d.Location = "Halle 3, Schaltschrank " + std::to_string(i % 40) + " \u2013 Reihe B";
    d.Mac = "00:90:e8:" + std::to_string(10 + i % 80) + ":1a:2b";
    d.Model = "EDS-G4012-8P-4GS";
    d.PrphsrRole = "none";
    d.ReadCommunity = "public";
    d.Redundancy = i % 3;
    d.RouterRole = 0;
    d.Severity = i % 6;
    d.SiteID = "c0a8f3e2-5b7d-4e1a-9f00-3c2b1a0d9e8f";
    d.SnmpPassword = "p@ssw0rd" + std::to_string(i % 7);
    d.SnmpPollingInterval = 300;
    d.SnmpUnreachableWarningThreshold = 2;
    d.SnmpUsername = "admin";
    d.SnmpVersion = 2;
    d.Snmpv3AuthenticationType = 1;
    d.Snmpv3EncryptionKey = "<nil>";
    d.Snmpv3PrivacyProtocol = 1;
    d.Snmpv3SecurityLevel = 2;
    d.Status = 1;
    d.Sysobjid = "1.3.6.1.4.1.8691.7." + std::to_string(i % 500);
    d.WirelessRole = 0;
    d.WriteCommunity = "private";
    // The product is reduced before the subtraction, which keeps X between -2000 and 1999: index
    // 100 gives 3700 - 2000 = 1700.
    d.X = i * 37 % 4000 - 2000;
    d.Y = i * 53 % 3000 - 1500;
    return d;
}

// Runs this program again with the arguments.
void RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The link resolves to the running executable whatever argv[0] or the working directory is.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    // argv holds pointers into self and this copy, so neither may change or go out of scope before
    // posix_spawn returns. The copy is needed because args is const and the call takes non-const
    // char pointers.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    // Waiting here keeps the two directions from running at once and competing for processor time
    // and memory.
    waitpid(pid, &status, 0);
    // The exit code has a meaning only after a normal exit, so it is read second; a child killed
    // by a signal also counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", args[0].c_str());
        std::exit(1);
    }
}

// The peak resident size of this process image. getrusage's figure would carry the parent's
// over from before exec, so it comes from /proc.
long PeakBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives this figure in kB. The offset 6 skips the label and atol skips the
        // blanks after it, so a value of 2048 becomes 2097152 bytes.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024L;
    }
    return 0;
}

// Reads the peak at the moment of the call, so the figure covers all that the process has done
// until then, not just the timed part. Sizes are in decimal megabytes: 50 MB in 0.25 s prints as
// 200 MB/s and 4.00 file sizes per second.
void Report(const char* direction, std::size_t devices, double seconds, std::size_t file_size) {
    const double mb = file_size / 1e6;
    const long peak = PeakBytes();
    std::printf(
        "%s: %zu devices in %.3f s: %.1f MB/s = %.2f x file size per second; peak memory %.1f MB = %.2f x "
        "file"
        " size (aim: under 3 x file + 50 MB = %.1f MB)\n",
        direction, devices, seconds, mb / seconds, 1 / seconds, peak / 1e6,
        peak / static_cast<double>(file_size), 3 * mb + 50);
}

int Decode(const std::string& path) {
    const auto read = kmt::platform::ReadFile(path);
    if (!read) {
        std::fprintf(stderr, "read: %s\n", read.error().message.c_str());
        return 1;
    }
    const std::string& text = *read;
    const auto start = Clock::now();
    // The file is already in memory, so the time covers decoding alone. The text stays alive
    // throughout and counts towards the peak.
    auto devices = kmt::entity::Unmarshal<kmt::entity::List<Device>>(text);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A result can hold a list that is itself null, as for the JSON text null, so both levels are
    // checked before the size is read.
    if (!devices || !*devices) {
        std::fprintf(stderr, "decode: %s\n", devices ? "null" : devices.error().message.c_str());
        return 1;
    }
    Report("decode", (*devices)->size(), seconds, text.size());
    return 0;
}

int Encode(const std::string& path) {
    std::vector<Device> devices;
    {
        // This scope frees the file's text before encoding starts. The reported peak still
        // includes the decoding, because the high-water mark does not fall when memory is
        // released.
        const auto read = kmt::platform::ReadFile(path);
        if (!read) {
            std::fprintf(stderr, "read: %s\n", read.error().message.c_str());
            return 1;
        }
        devices = *kmt::entity::Unmarshal<std::vector<Device>>(*read);
    }
    const auto start = Clock::now();
    auto text = kmt::entity::MarshalIndent(devices);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!text) return 1;
    Report("encode (records decoded first)", devices.size(), seconds, text->size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "decode") return Decode(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "encode") return Encode(argv[2]);
    const double target_mb = argc > 1 ? std::atof(argv[1]) : 50;

    const std::string path = (std::filesystem::temp_directory_path() / "kmt-bench-devices.json").string();
    std::size_t size = 0;
    {
        std::vector<Device> devices;
        // The size of a one-record list serves as the estimate for each record: at 1000 bytes, a
        // 50 MB target gives 50,000 records. Since records differ in length, the reports use the
        // real size instead.
        const auto one = kmt::entity::MarshalIndent(std::vector<Device>{MakeDevice(1)})->size();
        const auto count = static_cast<std::int64_t>(target_mb * 1e6 / static_cast<double>(one));
        for (std::int64_t i = 0; i < count; ++i) devices.push_back(MakeDevice(i));
        const std::string text = *kmt::entity::MarshalIndent(devices);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child opens it.
        std::ofstream(path, std::ios::binary) << text;
        size = text.size();
        std::printf("devices.json: %zu devices, %.1f MB\n", devices.size(), size / 1e6);
    }
    // The children write to the same output through their own buffers. Without this flush, the
    // line above could appear after their reports when output is redirected.
    std::fflush(stdout);
    RunChild({"decode", path});
    RunChild({"encode", path});
    std::filesystem::remove(path);
    return 0;
}
