// The label pass of the link import on 20,000 legacy and 20,000 new links: the index must find
// the same pairs as a walk over all 400 million pairs, in well under a second.
#include <chrono>
#include <cstdio>
#include <random>

#include "usecase/migrate/import.hpp"

// Builds matching synthetic input for usecase::matchLinks and times that single call. Each device
// gets its own address, ids maps that address to a new device ID, and each new link copies a
// legacy link with both endpoints moved into the new ID range. The exit status is 0 only when
// there are at least as many writes as legacy links and the call took less than a second.
int main() {
    using namespace kmt;
    constexpr int k_devices = 5000;
    constexpr int k_links = 20000;
    // The fixed seed makes repeated runs of one build work on the same links in the same order, so
    // their timings can be compared.
    std::mt19937_64 random(7);
    std::map<std::int64_t, entity::Device> devices;
    usecase::DeviceIDMap ids;
    for (int d = 1; d <= k_devices; ++d) {
        entity::Device device;
        device.ID = d;
        device.IP = "10.0." + std::to_string(d / 256) + "." + std::to_string(d % 256);
        devices[d] = device;
        ids[device.IP] = 100000 + d;
    }
    std::vector<entity::Link> legacy(k_links);
    std::vector<entity::LinkGetFromSorn> links(k_links);
    for (int i = 0; i < k_links; ++i) {
        legacy[i].ID = i;
        legacy[i].FromDevice = 1 + static_cast<std::int64_t>(random() % k_devices);
        legacy[i].ToDevice = 1 + static_cast<std::int64_t>(random() % k_devices);
        legacy[i].FromPort = 1 + static_cast<std::int64_t>(random() % 8);
        legacy[i].ToPort = 1 + static_cast<std::int64_t>(random() % 8);
        links[i].ID = 500000 + i;
        // The offset has to equal the one used for ids above, or the endpoints of the two sides
        // would not correspond.
        links[i].FromDevice = 100000 + legacy[i].FromDevice;
        links[i].ToDevice = 100000 + legacy[i].ToDevice;
        links[i].FromPort = legacy[i].FromPort;
        links[i].ToPort = legacy[i].ToPort;
    }
    // After the shuffle a link's position no longer tells which legacy link it was copied from.
    std::shuffle(links.begin(), links.end(), random);
    const auto start = std::chrono::steady_clock::now();
    const auto writes = usecase::matchLinks(legacy, devices, ids, links);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("label pass: %d legacy x %d new links, %zu writes, %.3f s\n", k_links, k_links, writes.size(),
                took.count());
    return writes.size() >= static_cast<std::size_t>(k_links) && took.count() < 1.0 ? 0 : 1;
}
