/*
 * Requests zero CPU wake-up latency on construction, keeping the descriptor only if the whole
 * four-byte write succeeds.
 */
#include "WakeLatency.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

WakeLatency::WakeLatency() {
    OwnedFd fd(::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC));
    const int32_t none = 0;
    if (fd.valid() && write(fd.get(), &none, sizeof(none)) == static_cast<ssize_t>(sizeof(none)))
        mFd = std::move(fd);
}
