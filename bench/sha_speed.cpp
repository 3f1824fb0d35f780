// SHA-256 throughput in MB/s of the engine's digest, hashing in the pieces
// the engine reads; on Windows the platform's (CNG) beside it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Sha256.h"
#include "ShaSpeed.h"

namespace {

const size_t kPiece = 64 * 1024;
const size_t kBuffer = 16 * 1024 * 1024;
const size_t kPasses = 32;  // 512 MiB a run

Digest WithEngine(const std::vector<uint8_t> &data, size_t piece, size_t passes)
{
    Sha256 h;
    for (size_t p = 0; p < passes; ++p)
        for (size_t at = 0; at < data.size(); at += piece)
            h.Update(data.data() + at, piece);
    return h.Final();
}

// The best of three runs, against the clock of the machine.
double MegabytesPerSecond(HashFunction hash, const std::vector<uint8_t> &data, Digest &digest)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        digest = hash(data, kPiece, kPasses);
        std::chrono::duration<double> s = std::chrono::steady_clock::now() - start;
        best = std::max(best, data.size() * kPasses / 1e6 / s.count());
    }
    return best;
}

}  // namespace

int main()
{
    std::vector<uint8_t> data(kBuffer);
    std::mt19937 rng(7);
    for (auto &b : data)
        b = static_cast<uint8_t>(rng());
    Digest engine{};
    std::printf("SHA-256, engine (%s): %.0f MB/s\n", VANTRELL_SHA256_LIBRARY,
                MegabytesPerSecond(WithEngine, data, engine));
    for (const NamedHash &other : OtherHashes()) {
        Digest d{};
        std::printf("SHA-256, %s: %.0f MB/s\n", other.name, MegabytesPerSecond(other.hash, data, d));
        if (d != engine) {
            std::printf("%s and the engine disagree\n", other.name);
            return 1;
        }
    }
    return 0;
}
