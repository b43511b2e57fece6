#pragma once
// The control sockets init creates for the daemon. One implementation per
// build: host/ControlSocket.cpp (ANDROID_SOCKET_<name> read as init sets it)
// and android/ControlSocket.cpp (the platform's lookup).

class ControlSocket {
  public:
    // The descriptor init passed for the socket called name, -1 when none.
    // Whether it is a listening stream socket is for the caller to check.
    static int descriptor(const char *name);
};
