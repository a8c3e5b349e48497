// The worker's standard streams under signals: a read or write interrupted before it moved any
// byte is repeated, never reported as a failure.
#include <atomic>
#include <csignal>
#include <exception>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Quvex.Office.Core/Protocol/ByteStream.hpp"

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
