// The worker's standard streams under signals: a read or write interrupted before it moved any
// byte is repeated, never reported as a failure.
#include <atomic>
#include <csignal>
#include <exception>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/Io/ByteStream.hpp"

using namespace Quvex::Office::Core;

namespace {

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

// Installs a handler without SA_RESTART, so blocking calls really return EINTR.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

// Sends signals to the thread until it has taken `count` more of them or has finished.
void Interrupt(pthread_t thread, int count, const std::atomic<bool>& done) {
    int target = g_signals.load() + count;
    while (g_signals.load() < target && !done.load()) {
        pthread_kill(thread, SIGUSR1);
        usleep(500);
    }
}

struct Pipe {
    int fds[2]{-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

}  // namespace

TEST(FdStreams, InterruptedReadIsRepeated) {
    InterruptingSignal guard;
    Pipe p;
    std::string got(5, '\0');
    std::size_t n = 0;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        try {
            FdReader r(p.fds[0]);
            n = r.Read(got.data(), got.size());
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    Interrupt(reader.native_handle(), 20, done);  // most land while the read blocks on the empty pipe
    ASSERT_EQ(write(p.fds[1], "hello", 5), 5);
    reader.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(got, "hello");
}

TEST(FdStreams, InterruptedWriteIsRepeatedAndContinued) {
    InterruptingSignal guard;
    Pipe p;
    std::string data(4 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        try {
            FdWriter w(p.fds[1]);
            w.Write(data.data(), 100);  // gathered, then the rest in one call
            w.Write(data.data() + 100, data.size() - 100);
            w.Flush();
        } catch (...) {
            failure = std::current_exception();
        }
        close(p.fds[1]);
        p.fds[1] = -1;
        done = true;
    });
    Interrupt(writer.native_handle(), 20, done);  // the writer is blocked on the full pipe
    std::string received;
    char buf[65536];
    for (int round = 0;; ++round) {
        if (round % 8 == 0 && !done.load()) pthread_kill(writer.native_handle(), SIGUSR1);
        ssize_t k = read(p.fds[0], buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        ASSERT_GE(k, 0);
        if (k == 0) break;
        received.append(buf, static_cast<std::size_t>(k));
    }
    writer.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

namespace {
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}
std::string ReadAvailable(int fd) {
    std::string out;
    char buf[4096];
    while (Readable(fd)) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) break;
        out.append(buf, static_cast<std::size_t>(k));
    }
    return out;
}
}  // namespace

TEST(FdStreams, ReaderTakesBlocksAndHandsOutWhatWasAsked) {
    Pipe p;
    std::string data(FdReader::BlockSize + 1000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 251);
    std::thread feeder([&] {
        std::size_t at = 0;
        while (at < data.size()) {
            ssize_t k = write(p.fds[1], data.data() + at, data.size() - at);
            ASSERT_GT(k, 0);
            at += static_cast<std::size_t>(k);
        }
        close(p.fds[1]);
        p.fds[1] = -1;
    });
    FdReader r(p.fds[0]);
    std::string got;
    char small[7];
    std::vector<char> big(FdReader::BlockSize * 2);
    for (int round = 0;; ++round) {
        // Small reads are served from the block, reads of a block or more may go straight through.
        std::size_t n = round % 3 == 2 ? r.Read(big.data(), big.size()) : r.Read(small, sizeof small);
        if (n == 0) break;
        got.append(round % 3 == 2 ? big.data() : small, n);
        if (round % 3 != 2) {
            EXPECT_LE(n, sizeof small);
        }
    }
    feeder.join();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(r.Read(small, sizeof small), 0u);
}

TEST(FdStreams, HeldFramesGoOutWhenFullDrainedOrBeforeTheReaderWaits) {
    Pipe out, in;
    FdWriter held(out.fds[1], true);
    held.Write("head", 4);
    held.Write("body", 4);
    held.Flush();  // the end of a frame: still held
    EXPECT_FALSE(Readable(out.fds[0]));

    // Before the tied reader asks the descriptor for more input, the client gets what it is owed.
    FdReader reader(in.fds[0], &held);
    ASSERT_EQ(write(in.fds[1], "xy", 2), 2);
    char c[2];
    ASSERT_EQ(reader.Read(c, 1), 1u);
    EXPECT_EQ(ReadAvailable(out.fds[0]), "headbody");
    held.Write("more", 4);
    held.Flush();
    ASSERT_EQ(reader.Read(c, 1), 1u);  // served from the block already read: no wait, no drain
    EXPECT_FALSE(Readable(out.fds[0]));
    held.Drain();
    EXPECT_EQ(ReadAvailable(out.fds[0]), "more");

    // A full block is handed on by itself.
    std::string block(FdWriter::BlockSize, 'b');
    std::thread drain([&] {
        std::string got;
        char buf[65536];
        while (got.size() < block.size() + 1) {
            ssize_t k = read(out.fds[0], buf, sizeof buf);
            if (k <= 0) break;
            got.append(buf, static_cast<std::size_t>(k));
        }
        EXPECT_EQ(got.size(), block.size() + 1);
    });
    held.Write("a", 1);
    held.Write(block.data(), block.size());
    drain.join();

    // Without holding, every frame goes out at its end.
    FdWriter plain(out.fds[1]);
    plain.Write("now", 3);
    EXPECT_FALSE(Readable(out.fds[0]));
    plain.Flush();
    EXPECT_EQ(ReadAvailable(out.fds[0]), "now");
}
