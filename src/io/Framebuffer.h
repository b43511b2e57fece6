#pragma once
// The variable screen information of a framebuffer device, read and written
// with the driver's ioctls. Tests put a stand-in device in their place.

#include <linux/fb.h>

#include <functional>

class Framebuffer {
  public:
    using GetFn = std::function<int(int fd, fb_var_screeninfo *info)>;
    using PutFn = std::function<int(int fd, const fb_var_screeninfo *info)>;

    // FBIOGET_VSCREENINFO on fd: 0, or -1 with errno set.
    static int getVarScreenInfo(int fd, fb_var_screeninfo *info);
    // FBIOPUT_VSCREENINFO on fd: 0, or -1 with errno set.
    static int putVarScreenInfo(int fd, const fb_var_screeninfo *info);

    // Replaces the two calls; empty functions bring the ioctls back.
    static void setHooks(GetFn get, PutFn put);
};
