/*
 * Overrides the socket write of SocketClient to append to a list under a mutex, so replies can be
 * read while another thread sends.
 */
#include "support/DisplayReplyClient.h"

DisplayReplyClient::DisplayReplyClient() : SocketClient(-1, false, false) {}

int DisplayReplyClient::sendData(const void *data, size_t len) {
    std::string text(static_cast<const char *>(data), len);
    // One message per call, framed by its NUL.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.push_back(text);
    return 0;
}

// Returns a copy, which the caller can walk without the lock.
std::vector<std::string> DisplayReplyClient::replies() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReplies;
}

void DisplayReplyClient::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.clear();
}
