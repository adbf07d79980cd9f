#include "crypto/RandomInt.h"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace {

uint32_t secureRandom31()
{
    uint32_t word = 0;
    auto *out = reinterpret_cast<unsigned char *>(&word);
    size_t got = 0;
    while (got < sizeof word) {
        const ssize_t n = getrandom(out + got, sizeof word - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The kernel's generator does not fail once initialised; without it
            // there is no safe answer to give.
            std::abort();
        }
    }
    return word & 0x7fffffffu;
}

} // namespace

int64_t randomIntBetween(int64_t lo, int64_t hi)
{
    const uint64_t r = secureRandom31();
    if (hi <= lo)
        return lo;
    // hi - lo + 1 computed without signed overflow; 0 means the full 64-bit range.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t offset = span == 0 ? r : r % span;
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + offset);
}
