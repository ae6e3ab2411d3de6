#include "tramelo/cli/interruption.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace tramelo::cli {

namespace {

// Set by the handler, read between two files: the only thing a signal handler may safely do is this and
// write(2).
volatile std::sig_atomic_t signals_seen = 0;

struct sigaction previous_int {};
struct sigaction previous_term {};

constexpr char STOPPING[] =
    "\ntramelo: deteniendo: se termina el archivo en curso y el reporte dirá lo que se hizo (Ctrl-C otra vez "
    "para salir ya)\n";

void on_signal(int signal) {
    if (signals_seen > 0) {
        // Asked twice: the user wants out now, as the signal's own default does.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    signals_seen = 1;
    const ssize_t written = ::write(STDERR_FILENO, STOPPING, sizeof STOPPING - 1);
    static_cast<void>(written);
}

}  // namespace

Interruption::Interruption() {
    signals_seen = 0;
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    // A read or write the signal lands in goes on rather than failing half done.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

Interruption::~Interruption() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

bool Interruption::interrupted() const {
    return signals_seen > 0;
}

core::WorkWatch Interruption::watch(std::function<void(std::size_t done, std::size_t total)> progress) {
    // Tests of the real program interrupt it after a given number of files, through the real signal.
    std::optional<std::size_t> raise_at;
    if (const char* after = std::getenv(INTERRUPT_AFTER_FOR_TESTS_VARIABLE); after != nullptr && *after != '\0') {
        raise_at = static_cast<std::size_t>(std::strtoull(after, nullptr, 10));
    }
    // The work reports before each file; that is where a signal that came meanwhile becomes its stop,
    // heard before the next file.
    return core::WorkWatch{_stop.get_token(), [this, raise_at, progress = std::move(progress)](
                                                   std::size_t done, std::size_t total) {
                               if (raise_at && done == *raise_at && signals_seen == 0) {
                                   std::raise(SIGINT);
                               }
                               if (signals_seen > 0) {
                                   _stop.request_stop();
                               }
                               if (progress) {
                                   progress(done, total);
                               }
                           }};
}

}  // namespace tramelo::cli
