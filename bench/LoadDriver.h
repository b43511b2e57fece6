#pragma once
// The client-side load patterns, identical for the daemon and the reference
// server: sequential round trips, pipelining on one connection, many
// concurrent clients.

#include <string>
#include <string_view>

#include "FrameClient.h"
#include "Samples.h"

class LoadDriver {
  public:
    // count round trips of command on client, each checked for code 200 and
    // the text expect; each duration added to *out.
    static bool roundTrips(FrameClient &client, std::string_view command, std::string_view expect,
                           int count, Samples *out, std::string *err);

    // count round trip pairs: one on a, one on b, the first of the pair
    // switching each time, so both servers see the same machine at the same
    // moment. Durations go to *outA and *outB.
    static bool alternatingRoundTrips(FrameClient &a, FrameClient &b, std::string_view command,
                                      std::string_view expect, int count, Samples *outA,
                                      Samples *outB, std::string *err);

    // count commands pipelined on one new connection to path: a writer
    // thread sends them in batches of batch while this thread reads and
    // checks the replies in order. *perSec: commands answered per second.
    static bool pipelined(const std::string &path, std::string_view command, int count, int batch,
                          double *perSec, std::string *err);

    // clients connections to path, each keeping one command in flight
    // (the next one goes out when its reply is in) until it has had
    // perClient replies. The connections are shared out among threads
    // driver threads with epoll, so the client side costs little next to
    // the server. *perSec: total replies per second of wall time.
    static bool concurrent(const std::string &path, std::string_view command, int clients,
                           int threads, int perClient, double *perSec, std::string *err);
};
