#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <openssl/crypto.h>

#include "worker/WorkerCommandLoop.hpp"

int main() {
    // The worker reads no configuration file: libcrypto would otherwise read openssl.cnf (or the
    // file OPENSSL_CONF names, which may load providers) at the first digest.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // A client that closes its end must see status 1, not a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write must fail as an I/O error, not kill the worker mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Extraction output is large: a 64 KiB pipe costs a context switch per block. Best effort,
    // and nothing to do when stdout is not a pipe.
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    // Frames are gathered into large writes; whatever is held goes out before the worker waits
    // for the client, and at exit.
    Quvex::Office::Core::FdWriter output(STDOUT_FILENO, true);
    Quvex::Office::Core::FdReader input(STDIN_FILENO, &output);
    Quvex::Office::Core::FdWriter error(STDERR_FILENO);
    Quvex::Office::Worker::WorkerCommandLoop loop(input, output, error);
    return loop.Run();
}
