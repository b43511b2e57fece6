/*
 * Finds a control socket's descriptor by asking Android's libcutils for it.
 */
#include "platform/ControlSocket.h"

#include <cutils/sockets.h>

int ControlSocket::descriptor(const char *name) {
    return android_get_control_socket(name);
}
