/*
 * Turns the outcome of a command into a numbered message on the client's socket. The shared texts
 * are built on the general senders where one fits, so a missing interface carries the code of
 * badParameter and a missing display that of failed.
 */
#include "command/Reply.h"

#include "framework/ResponseCode.h"
#include "framework/SocketClient.h"
#include "protocol/ReplyCode.h"

// The framework's own 500 is the protocol's.
static_assert(ResponseCode::CommandSyntaxError == ReplyCode::CommandSyntaxError);

void Reply::ok(SocketClient *cli, const char *text) {
    cli->sendMsg(ReplyCode::CommandOkay, text, false);
}

void Reply::okOrFailed(SocketClient *cli, bool ok, const char *okText, const char *failedText) {
    // The class name is needed in the call below: the bool parameter ok hides the method of the
    // same name.
    if (ok)
        Reply::ok(cli, okText);
    else
        failed(cli, failedText);
}

void Reply::failed(SocketClient *cli, const char *text) {
    cli->sendMsg(ReplyCode::OperationFailed, text, false);
}

void Reply::badParameter(SocketClient *cli, const char *text) {
    cli->sendMsg(ReplyCode::CommandParameterError, text, false);
}

// The caller picks the code, and must still send a final reply afterwards.
void Reply::line(SocketClient *cli, int code, const char *text) {
    cli->sendMsg(code, text, false);
}

void Reply::missingArgument(SocketClient *cli) {
    cli->sendMsg(ReplyCode::CommandSyntaxError, "Missing argument", false);
}

void Reply::unknownCommand(SocketClient *cli) {
    cli->sendMsg(ReplyCode::CommandSyntaxError, "Unkown command", false);
}

void Reply::missingIface(SocketClient *cli) {
    badParameter(cli, "Missing iface");
}

void Reply::missingDisplay(SocketClient *cli) {
    failed(cli, "Missing display node");
}
