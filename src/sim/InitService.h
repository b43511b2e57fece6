#pragma once
// Reads, as init would, the socket a service asks for in an init service file
// (android/lumenard.rc): the `socket NAME TYPE MODE [USER [GROUP]]` line of
// the `service NAME PATH ...` block. The launcher creates the socket from it.

#include <sys/types.h>

#include <string>

class InitService {
  public:
    struct Socket {
        std::string name;
        std::string type;
        mode_t mode = 0;
        std::string user;   // "root" when the line names none
        std::string group;  // "root" when the line names none
    };

    // Reads the block of service `service` from the text of an init file.
    // False, with a message quoting the line at fault in *error, when the
    // block is missing, has no socket line or more than one, holds a line
    // that is no service keyword, or asks for a socket that is not a stream
    // with an octal mode.
    static bool readSocket(const std::string &text, const std::string &service, Socket *socket,
                           std::string *error);
    // The same from the file at path.
    static bool readSocketFromFile(const std::string &path, const std::string &service,
                                   Socket *socket, std::string *error);
};
