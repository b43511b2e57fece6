/*
 * Drives a server in three ways and checks each final reply while doing so, so that a wrong answer
 * yields an error and not a figure. Sequential round trips give one duration per command, while
 * pipelined and concurrent time a whole run and turn it into replies per second. Pipelining splits
 * writing and reading of one connection between two threads; the concurrent load gives each driver
 * thread its own range of connections, so those threads share no client.
 */
#include "LoadDriver.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "Clock.h"
#include "OwnedFd.h"

bool LoadDriver::roundTrips(FrameClient &client, std::string_view command, std::string_view expect,
                            int count, Samples *out, std::string *err) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        int code = 0;
        const int64_t t0 = Clock::nowNs();
        // The loop index serves as sequence number. It may start again at 0 on the next call,
        // because each round trip is finished before another begins.
        const bool ok = client.roundTrip(i, command, &code, &text);
        const int64_t t1 = Clock::nowNs();
        // Checked after t1 is taken, so the comparison is not part of the measured time.
        if (!ok || code != 200 || text != expect) {
            *err = "unexpected reply to \"" + std::string(command) + "\": " +
                   (ok ? std::to_string(code) + " " + text : std::string("connection failed"));
            return false;
        }
        out->add(t1 - t0);
    }
    return true;
}

bool LoadDriver::alternatingRoundTrips(FrameClient &a, FrameClient &b, std::string_view command,
                                       std::string_view expect, int count, Samples *outA,
                                       Samples *outB, std::string *err) {
    for (int i = 0; i < count; ++i) {
        // Pair 0 runs a then b, pair 1 runs b then a, and so on; whatever going first costs or
        // gains is spread over both. The sample sets are swapped along with the clients, so outA
        // always belongs to a.
        const bool aFirst = i % 2 == 0;
        if (!roundTrips(aFirst ? a : b, command, expect, 1, aFirst ? outA : outB, err) ||
            !roundTrips(aFirst ? b : a, command, expect, 1, aFirst ? outB : outA, err))
            return false;
    }
    return true;
}

bool LoadDriver::pipelined(const std::string &path, std::string_view command, int count, int batch,
                           double *perSec, std::string *err) {
    FrameClient client;
    if (!client.connectTo(path)) {
        *err = "connect " + path + ": " + strerror(errno);
        return false;
    }
    std::atomic<bool> writeFailed{false};
    const int64_t t0 = Clock::nowNs();
    // Writing needs its own thread: if one thread sent everything before reading, both socket
    // buffers could fill up, with the server waiting to send replies and the client waiting to
    // send commands. Sharing client works because the writer only calls sendAll, which leaves the
    // receive buffer to the reader.
    std::thread writer([&] {
        std::string buf;
        for (int sent = 0; sent < count && !writeFailed;) {
            // One send per batch: with count 10 and batch 4 the writer sends 4, 4 and 2 commands,
            // numbered 0 to 9 throughout.
            buf.clear();
            for (int k = 0; k < batch && sent < count; ++k, ++sent) {
                buf += std::to_string(sent);
                buf += ' ';
                buf += command;
                buf += '\0';
            }
            if (!client.sendAll(buf.data(), buf.size())) writeFailed = true;
        }
    });
    bool ok = true;
    std::string_view frame;
    for (int expected = 0; expected < count;) {
        if (!client.readFrame(&frame)) {
            *err = "connection closed after " + std::to_string(expected) + " pipelined replies";
            ok = false;
            break;
        }
        int code = 0;
        int seq = 0;
        std::string_view text;
        if (!FrameClient::parseReply(frame, &code, &seq, &text)) {
            *err = "malformed reply: " + std::string(frame);
            ok = false;
            break;
        }
        // Broadcasts and continuations do not answer a command, so expected stays as it is.
        if ((code >= 600 && code < 700) || (code >= 100 && code < 200)) continue;
        // Replies have to come back in the order sent; a lost, repeated or swapped one shows as a
        // seq other than expected.
        if (code != 200 || seq != expected) {
            *err = "pipelined reply " + std::to_string(expected) + " was: " + std::string(frame);
            ok = false;
            break;
        }
        ++expected;
    }
    const int64_t t1 = Clock::nowNs();
    if (!ok) {
        // Stops the writer before its next batch; the shutdown below gets it out of a send it is
        // already blocked in. Without both, the join could wait for ever.
        writeFailed = true;
        shutdown(client.fd(), SHUT_RDWR);  // unblocks the writer
    }
    writer.join();
    if (ok && writeFailed) {
        *err = "pipelined write failed";
        ok = false;
    }
    // 50000 commands in 2 s (2e9 ns) give 25000 per second.
    if (ok) *perSec = static_cast<double>(count) * 1e9 / static_cast<double>(t1 - t0);
    return ok;
}

namespace {

// One driver thread's share of the concurrent clients.
bool driveClients(std::vector<std::unique_ptr<FrameClient>> &conns, size_t first, size_t end,
                  std::string_view command, int perClient, std::string *err) {
    OwnedFd ep(epoll_create1(EPOLL_CLOEXEC));
    if (!ep.valid()) {
        *err = std::string("epoll: ") + strerror(errno);
        return false;
    }
    // Per client the number of replies so far, which is also the seq of the command now in flight:
    // 0 is sent during set-up, and its reply raises the count to 1, the next seq to send.
    std::vector<int> answered(end - first, 0);
    size_t active = 0;
    for (size_t i = first; i < end; ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Relative to first, to index answered directly; the connection itself is conns[first +
        // local].
        ev.data.u64 = i - first;
        if (epoll_ctl(ep.get(), EPOLL_CTL_ADD, conns[i]->fd(), &ev) != 0 ||
            !conns[i]->sendCommand(0, command)) {
            *err = std::string("concurrent client set-up: ") + strerror(errno);
            return false;
        }
        ++active;
    }
    epoll_event events[64];
    while (active > 0) {
        // The 10 s apply to silence on all of this thread's connections together, and start afresh
        // with each wait.
        const int n = epoll_wait(ep.get(), events, 64, 10000);
        if (n == 0) {
            *err = "concurrent clients: no reply for 10 s";
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = std::string("epoll_wait: ") + strerror(errno);
            return false;
        }
        for (int k = 0; k < n; ++k) {
            const size_t local = events[k].data.u64;
            FrameClient &c = *conns[first + local];
            if (!c.fillNonBlocking()) {
                *err = "a concurrent client lost its connection";
                return false;
            }
            std::string_view frame;
            while (c.takeBuffered(&frame)) {
                int code = 0;
                int seq = 0;
                std::string_view text;
                if (!FrameClient::parseReply(frame, &code, &seq, &text)) {
                    *err = "malformed reply: " + std::string(frame);
                    return false;
                }
                if ((code >= 600 && code < 700) || (code >= 100 && code < 200)) continue;
                if (code != 200 || seq != answered[local]) {
                    *err = "concurrent client got: " + std::string(frame);
                    return false;
                }
                // A client that has had perClient replies sends nothing more; the loop ends when
                // the last one gets there. With perClient 1 the command from the set-up is the
                // only one.
                if (++answered[local] == perClient) {
                    --active;
                } else if (!c.sendCommand(answered[local], command)) {
                    *err = "a concurrent client could not send";
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool LoadDriver::concurrent(const std::string &path, std::string_view command, int clients,
                            int threads, int perClient, double *perSec, std::string *err) {
    std::vector<std::unique_ptr<FrameClient>> conns;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<FrameClient>();
        if (!c->connectTo(path)) {
            *err = "connect " + path + ": " + strerror(errno);
            return false;
        }
        conns.push_back(std::move(c));
    }
    // Two latches make a common start: ready opens when the driver threads and this one have
    // arrived, go releases the drivers after the clock was read. Thread creation and connecting
    // thus stay out of the measured time, while the epoll set-up in driveClients is inside it.
    std::latch ready(threads + 1);
    std::latch go(1);
    std::vector<std::string> errors(static_cast<size_t>(threads));
    // char and not bool: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring ones would race.
    std::vector<char> okay(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Integer division cuts conns into adjoining ranges without gap or overlap. 10 clients
            // on 4 threads give 0-2, 2-5, 5-7 and 7-10, the end excluded.
            const size_t first =
                conns.size() * static_cast<size_t>(t) / static_cast<size_t>(threads);
            const size_t end =
                conns.size() * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
            ready.count_down();
            go.wait();
            okay[static_cast<size_t>(t)] = driveClients(conns, first, end, command, perClient,
                                                        &errors[static_cast<size_t>(t)]);
        });
    }
    ready.arrive_and_wait();
    const int64_t t0 = Clock::nowNs();
    go.count_down();
    for (auto &t : pool) t.join();
    const int64_t t1 = Clock::nowNs();
    // Read after all the joins, so the results are complete; if several threads failed, the one
    // with the lowest index supplies the message.
    for (int t = 0; t < threads; ++t) {
        if (!okay[static_cast<size_t>(t)]) {
            *err = errors[static_cast<size_t>(t)];
            return false;
        }
    }
    *perSec = static_cast<double>(clients) * perClient * 1e9 / static_cast<double>(t1 - t0);
    return true;
}
