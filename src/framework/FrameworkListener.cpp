/*
 * Works through each client's input on the listener thread: onDataAvailable fetches bytes,
 * takeInput cuts commands out of them, dispatchCommand parses one and runs the first registered
 * match, and recordCommand notes the outcome. A single parser serves every client, so one command
 * is finished before the next is parsed. The reply code reaches the history beside the calls,
 * through takeFinalCode, so it must be cleared before a command runs and read after it has
 * replied.
 */
#include "framework/FrameworkListener.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/HistoryRing.h"
#include "framework/ResponseCode.h"

FrameworkListener::FrameworkListener(const char *socketName, bool withSeq)
    : SocketListener(socketName, true), mWithSeq(withSeq) {
    // Keeps the base class in step with mWithSeq, which tells the parser whether a number comes
    // first.
    setUseCmdNum(withSeq);
}

FrameworkListener::FrameworkListener(int listeningFd, bool withSeq)
    : SocketListener(listeningFd, true), mWithSeq(withSeq) {
    setUseCmdNum(withSeq);
}

FrameworkListener::~FrameworkListener() {
    // The thread calls back into this object: it ends before the object does.
    stopListener();
}

// A null is ignored. dispatchCommand walks mCommands without a lock, so registration belongs
// before the listener thread starts.
void FrameworkListener::registerCmd(FrameworkCommand *cmd) {
    if (cmd != nullptr) mCommands.emplace_back(cmd);
}

bool FrameworkListener::onDataAvailable(SocketClient *c) {
    // Bytes left from an earlier stop are worked off before more are read, which keeps commands in
    // order.
    if (!c->hasInput()) {
        const ssize_t n = c->readInput();
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c->cork();
    // Removes only the bytes takeInput took; the rest stays for a later call.
    c->consumeInput(takeInput(c, c->input(), c->inputLength()));
    c->uncork();
    return true;
}

size_t FrameworkListener::takeInput(SocketClient *c, const char *data, size_t len) {
    size_t taken = 0;
    // A command that set its work aside holds the client's later ones back.
    while (taken < len && !c->isClosed() && !c->isBackPressured() && !c->isAside()) {
        size_t used = 0;
        const CommandReader::Result result = c->reader().take(data + taken, len - taken, &used);
        // Counted before the dispatch, so a command that sets its work aside is not offered, and
        // run, a second time.
        taken += used;
        if (result == CommandReader::Complete) {
            dispatchCommand(c, c->reader().command(), c->reader().length());
        } else if (result == CommandReader::TooLong) {
            c->setCmdNum(c->reader().tooLongSeq());
            c->sendMsg(ResponseCode::CommandSyntaxError,
                       CommandParser::errorText(CommandParser::TooLong), false);
        }
    }
    return taken;
}

void FrameworkListener::dispatchCommand(SocketClient *c, const char *data, size_t len) {
    // An empty command is no command: nothing to answer.
    if (len == 0) return;
    if (!mParser.parse(data, len, mWithSeq)) {
        c->setCmdNum(mParser.seq());
        c->sendMsg(ResponseCode::CommandSyntaxError, CommandParser::errorText(mParser.error()),
                   false);
        recordCommand(0, nullptr);
        return;
    }
    c->setCmdNum(mParser.seq());
    // Discards a code left from earlier work, so recordCommand sees this command's own.
    SocketClient::takeFinalCode();
    if (mParser.argc() > 0) {
        char **argv = mParser.argv();
        for (const auto &cmd : mCommands) {
            if (strcmp(argv[0], cmd->getCommand()) == 0) {
                cmd->runCommand(c, mParser.argc(), argv);
                recordCommand(mParser.argc(), argv);
                return;
            }
        }
    }
    c->sendMsg(ResponseCode::CommandSyntaxError, "Command not recognized", false);
    recordCommand(mParser.argc(), mParser.argv());
}

void FrameworkListener::recordCommand(int argc, char **argv) {
    if (!HistoryRing::on()) return;
    // The code as three digits (0: none was sent), without a formatting call.
    const int final = SocketClient::takeFinalCode();
    char line[256];
    size_t len = 0;
    if (final > 0) {
        // A final code of 500 gives '5', '0', '0'.
        line[len++] = static_cast<char>('0' + final / 100 % 10);
        line[len++] = static_cast<char>('0' + final / 10 % 10);
        line[len++] = static_cast<char>('0' + final % 10);
    } else {
        line[len++] = '0';
    }
    // Most commands are short words that need no encoding: copied as they are.
    bool plain = true;
    for (int i = 0; i < argc && plain; ++i) {
        const size_t n = strlen(argv[i]);
        // An empty word would vanish between the spaces, so it takes the encoded route. The sum
        // counts the space before the word: after a three-digit code, a first word of 251
        // characters fits and one of 252 does not.
        if (n == 0 || len + 1 + n >= sizeof(line)) {
            plain = false;
            break;
        }
        for (size_t k = 0; k < n && plain; ++k) {
            const unsigned char c = static_cast<unsigned char>(argv[i][k]);
            plain = c > 0x20 && c < 0x7f && c != '%';
        }
        if (!plain) break;
        line[len++] = ' ';
        memcpy(line + len, argv[i], n);
        len += n;
    }
    if (plain) {
        HistoryRing::record(HistoryRing::Command, line, len);
        return;
    }
    // Starts again from the code; what the loop copied into line is discarded.
    HistoryRing::Text text;
    text.word(final > 0 ? std::to_string(final).c_str() : "0");
    for (int i = 0; i < argc; ++i) text.field(argv[i]);
    HistoryRing::record(HistoryRing::Command, text.data(), text.size());
}
