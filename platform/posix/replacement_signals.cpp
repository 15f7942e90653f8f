// Removing the new file when a signal ends the process: the signals that
// end it, and a handler that removes the file and lets the signal end the
// process as it would have.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/replacement.h"

namespace platform::replacing {

namespace {

// Every signal whose default action ends the process and that a handler
// can catch. SIGKILL cannot be caught; SIGSTOP and the job-control ones
// only stop it, SIGCHLD, SIGURG, SIGWINCH and SIGCONT do nothing.
const int fixed_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

#ifdef NSIG
constexpr int signal_limit = NSIG;
#else
constexpr int signal_limit = 65;
#endif

struct sigaction earlier[signal_limit];
bool caught[signal_limit];

// The faults a program raises by running: blocking them while one is
// raised ends the process at once, so they are never blocked.
bool is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE ||
           signal_number == SIGTRAP || signal_number == SIGSYS;
}

template <typename Visit>
void each_ending_signal(Visit visit)
{
    for (int signal_number : fixed_signals)
        visit(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        visit(signal_number);
#endif
}

void on_ending_signal(int signal_number)
{
    int saved = errno;
    if (holding) {
        (void)::unlinkat(held.made.folder, held.made.name, 0);
        holding = 0;
    }
    // Blocked while we are here: it comes again as the handler returns, to
    // the disposition the program had, and ends the process as it would.
    if (signal_number > 0 && signal_number < signal_limit && caught[signal_number])
        (void)::sigaction(signal_number, &earlier[signal_number], nullptr);
    (void)::raise(signal_number);
    errno = saved;
}

}  // namespace

sigset_t ending_set(bool with_faults)
{
    sigset_t set;
    sigemptyset(&set);
    each_ending_signal([&](int signal_number) {
        if (with_faults || !is_fault(signal_number))
            sigaddset(&set, signal_number);
    });
    return set;
}

void catch_ending_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_set(true);
    action.sa_flags = SA_RESTART;
    each_ending_signal([&](int signal_number) {
        if (signal_number <= 0 || signal_number >= signal_limit || caught[signal_number] ||
            ::sigaction(signal_number, nullptr, &earlier[signal_number]) != 0)
            return;
        // A signal the parent ignored is not ours to turn into an end.
        if ((earlier[signal_number].sa_flags & SA_SIGINFO) == 0 && earlier[signal_number].sa_handler == SIG_IGN)
            return;
        caught[signal_number] = ::sigaction(signal_number, &action, nullptr) == 0;
    });
}

void release_ending_signals()
{
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        if (caught[signal_number])
            (void)::sigaction(signal_number, &earlier[signal_number], nullptr);
        caught[signal_number] = false;
    }
}

}  // namespace platform::replacing
