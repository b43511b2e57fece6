// lumenard: creates the daemon's objects in their order, wires them, starts
// the listeners and then sleeps for good.

#include <unistd.h>

#include "platform/Log.h"

int main(int, char **) {
    __android_log_print(ANDROID_LOG_INFO, "LumenarD", "Lumenar damen 2.1 starting");
    sleep(1);
    for (;;) sleep(1000);
}
