// The long fault soak: hundreds of faults, each set on the Nth creation of one kind after the new
// stand-in applied it (a kill of the program while the answer is held back, a reset, an end of
// stream, a 500, half an answer, a stall), each followed by one `import all` run to its end, for
// both login generations; every point must leave every object exactly once, as an import without
// a fault does, every created account with its password in its file, and every API key.
//
//   ninja -C build fault_soak && ./build/bench/fault_soak [--workers N] [--rounds N] [--max-nth N]
//
// Prints one line per kind and fault (points, faults that hit, final exit statuses, points with a
// difference) and the totals; exits 1 when a point left a difference or fewer than 200 faults hit.
#include "support/fault_soak.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace kmt::test;

struct Tally {
    int points = 0, hit = 0, final0 = 0, final2 = 0, finalOther = 0, wrong = 0;
};

int Arg(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = std::max(1, Arg(argc, argv, "--workers", 10));
    const int rounds = std::max(1, Arg(argc, argv, "--rounds", 1));
    const int max_nth = std::max(1, Arg(argc, argv, "--max-nth", 5));
    const auto started = std::chrono::steady_clock::now();

    std::map<std::tuple<int, std::string, std::string>, Tally> tallies;  // by generation, kind, fault
    std::vector<std::string> differences;
    std::mutex mutex;
    for (const int generation : {2, 1}) {
        SoakOptions options;
        options.recipe = "devices=6,links=5,groups=3,events=3";
        options.generation = generation;
        options.version = generation == 2 ? "1.7.2" : "1.6.1";
        SoakWorld world(options);
        if (!world.ok()) {
            std::cerr << "set-up: " << world.error() << "\n";
            return 1;
        }
        // The reference, and how many creations of each kind an import without a fault sends.
        SoakWorker first(world);
        if (!first.ok()) {
            std::cerr << "set-up: " << first.error() << "\n";
            return 1;
        }
        const PointResult reference = first.Run(std::nullopt);
        if (reference.final != 0) {
            std::cerr << "an import without a fault ended with " << reference.final << ":\n"
                      << reference.finalOutput << "\n";
            return 1;
        }
        std::vector<FaultPoint> points;
        for (int round = 0; round < rounds; ++round)
            for (const auto& route : CreationRoutes(generation)) {
                const long long sent = Handled(reference.firstState, route);
                for (int nth = 1; nth <= std::min<long long>(sent, max_nth); ++nth)
                    for (const FaultKind fault : k_faultKinds) points.push_back({route, fault, nth});
            }
        std::cerr << "generation " << generation << ": " << points.size() << " points on " << workers
                  << " workers\n";
        // Made one after the other before any runs: each copies the program, and a copy still open
        // for writing in one thread would be inherited by a child another thread starts, so that
        // running the copy fails ("Text file busy").
        std::vector<std::unique_ptr<SoakWorker>> crew;
        for (int w = 0; w < workers; ++w) {
            crew.push_back(std::make_unique<SoakWorker>(world));
            if (!crew.back()->ok()) {
                std::cerr << "set-up: " << crew.back()->error() << "\n";
                return 1;
            }
        }
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                SoakWorker& worker = *crew[static_cast<std::size_t>(w)];
                for (std::size_t i = next++; i < points.size(); i = next++) {
                    const auto& point = points[i];
                    const PointResult got = worker.Run(point);
                    const std::string wrong = Differences(reference, got);
                    std::lock_guard lock(mutex);
                    Tally& t = tallies[{generation, point.route.kind, FaultName(point.fault)}];
                    ++t.points;
                    t.hit += got.hit ? 1 : 0;
                    (got.final == 0 ? t.final0 : got.final == 2 ? t.final2 : t.finalOther) += 1;
                    if (!wrong.empty()) {
                        ++t.wrong;
                        differences.push_back("generation " + std::to_string(generation) + ", " +
                                              point.Name() + ": " + wrong + "\n" + got.finalOutput);
                    }
                }
            });
        for (auto& thread : threads) thread.join();
    }

    Tally total;
    std::printf("%-3s %-15s %-12s %6s %5s %7s %7s %7s %6s\n", "gen", "kind", "fault", "points", "hit",
                "final 0", "final 2", "other", "wrong");
    for (const auto& [key, t] : tallies) {
        const auto& [generation, kind, fault] = key;
        std::printf("%-3d %-15s %-12s %6d %5d %7d %7d %7d %6d\n", generation, kind.c_str(), fault.c_str(),
                    t.points, t.hit, t.final0, t.final2, t.finalOther, t.wrong);
        total.points += t.points;
        total.hit += t.hit;
        total.final0 += t.final0;
        total.final2 += t.final2;
        total.finalOther += t.finalOther;
        total.wrong += t.wrong;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "total: %d points, %d faults hit, final runs 0: %d, 2 (in doubt): %d, other: %d; %d with a "
        "difference; %.0f s\n",
        total.points, total.hit, total.final0, total.final2, total.finalOther, total.wrong, seconds);
    for (const auto& difference : differences) std::cerr << difference << "\n";
    return total.wrong == 0 && total.hit >= 200 ? 0 : 1;
}
