#include "StartupProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Clock.h"
#include "OwnedFd.h"
#include "ServerUnderTest.h"
#include "platform/EmulatedDevice.h"

bool StartupProbe::writeTree(const std::string &root, int count, std::string *err) {
    for (int i = 0; i < count; ++i) {
        EmulatedDevice::Interface iface;
        const bool hdmi = i % 2 == 0;
        iface.entry = (hdmi ? "hdmi" : "tv") + std::to_string(i);
        iface.type = hdmi ? "HDMI" : "TV";
        iface.property = (i / 2) % 2;
        iface.name = iface.entry;
        iface.connect = i < 4 ? 1 : 0;
        iface.enable = i < 4 && !hdmi ? 1 : 0;
        if (hdmi) {
            iface.mode = "1920x1080p-60";
            iface.modes = {"1920x1080p-60", "1280x720p-60", "720x576p-50", "720x480p-60"};
            iface.audioinfo = "PCM 2ch 48kHz";
            iface.threeD = "3dmodes=0,6,8\ncur=-1\n";
        } else {
            iface.mode = "720x576i-50";
            iface.modes = {"720x576i-50", "720x480i-60"};
        }
        if (!EmulatedDevice::writeInterface(root, iface, err)) return false;
    }
    return EmulatedDevice::writeBase(root, {0}, err);
}

bool StartupProbe::timeDaemon(const std::string &binDir, const std::string &root,
                              const std::string &socketPath, const std::string &logPath,
                              int64_t *ns, std::string *err) {
    ServerUnderTest daemon;
    const int64_t t0 = Clock::nowNs();
    if (!daemon.startDaemon(binDir, root, socketPath, logPath, err)) return false;
    if (!daemon.waitReady(10000, err)) return false;
    *ns = Clock::nowNs() - t0;
    return true;
}

bool StartupProbe::timeBareScan(const std::string &root, int64_t *ns, int *ifaces,
                                std::string *err) {
    static const char *const kAttrs[] = {"type",    "property", "name",  "enable",
                                         "connect", "mode",     "modes", "audioinfo"};
    const std::string dirPath = root + "/sys/class/display";
    const int64_t t0 = Clock::nowNs();
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(dirPath.c_str()), closedir);
    if (!dir) {
        *err = "cannot open " + dirPath;
        return false;
    }
    int count = 0;
    char path[512];
    char buf[256];
    while (dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        ++count;
        for (const char *attr : kAttrs) {
            snprintf(path, sizeof(path), "%s/%s/%s", dirPath.c_str(), e->d_name, attr);
            OwnedFd fd(open(path, O_RDONLY | O_CLOEXEC));
            if (fd.valid() && read(fd.get(), buf, sizeof(buf)) < 0) buf[0] = '\0';
        }
    }
    *ns = Clock::nowNs() - t0;
    *ifaces = count;
    return true;
}
