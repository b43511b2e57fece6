/*
 * Builds folder, path, socket and listener in member order, each relying on those before, and
 * stops the listener before any of them goes.
 */
#include "support/TestServer.h"

#include "framework/LocalSocket.h"
#include "support/TestCommands.h"

TestServer::TestServer(bool withSeq)
    : mPath(mDir / "sock"), mSocket(LocalSocket::listenAt(mPath.c_str())) {
    mListener = std::make_unique<FrameworkListener>(mSocket.get(), withSeq);
    TestCommands::registerAll(mListener.get());
    mOk = mSocket.ok() && mListener->startListener() == 0;
}

TestServer::~TestServer() {
    mListener->stopListener();
}
