/*
 * Routes each variable screen information call to an installed hook or, without one, to the
 * driver's ioctl; one mutex guards both hooks.
 */
#include "io/Framebuffer.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace {
std::mutex gHookMutex;
Framebuffer::GetFn gGet;
Framebuffer::PutFn gPut;
}  // namespace

void Framebuffer::setHooks(GetFn get, PutFn put) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gGet = std::move(get);
    gPut = std::move(put);
}

int Framebuffer::getVarScreenInfo(int fd, fb_var_screeninfo *info) {
    // The hook is copied under the lock and called after its release, so a hook may call setHooks
    // itself without deadlock.
    GetFn hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gGet;
    }
    if (hook) return hook(fd, info);
    int r;
    // A signal may interrupt the ioctl; only EINTR repeats it, other errors return -1.
    do {
        r = ioctl(fd, FBIOGET_VSCREENINFO, info);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

int Framebuffer::putVarScreenInfo(int fd, const fb_var_screeninfo *info) {
    PutFn hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gPut;
    }
    if (hook) return hook(fd, info);
    // The driver may adjust what it is given; it gets a copy of its own.
    fb_var_screeninfo copy = *info;
    int r;
    do {
        r = ioctl(fd, FBIOPUT_VSCREENINFO, &copy);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}
