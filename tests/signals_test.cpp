// The hold on the signals that end or stop the program while the screen is
// taken: they wait, come in at the key wait, and the mask goes back as found.
#include "signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

namespace {

volatile sig_atomic_t g_caught = 0;

void count(int) { g_caught = g_caught + 1; }

bool blocked(int sig) {
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

}  // namespace

TEST(SignalHold, TheHeldComeInAtTheKeyWaitAndTheMaskGoesBackAsFound) {
    struct sigaction sa {};
    sa.sa_handler = count;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    scr::hold_signals();
    // The charset question takes the screen, then the form does: the second
    // hold must not take the held mask for the one the key wait opens.
    scr::hold_signals();
    EXPECT_TRUE(blocked(SIGTSTP));
    EXPECT_FALSE(blocked(SIGXFSZ)) << "a save raises it itself, while it ignores it";
    raise(SIGUSR1);
    EXPECT_EQ(g_caught, 0) << "held while the screen is taken";
    pollfd none{-1, 0, 0};
    EXPECT_EQ(scr::poll_keys(&none, 1, 5000), -1) << "the key wait is woken by the signal it lets in";
    EXPECT_EQ(g_caught, 1);
    EXPECT_TRUE(blocked(SIGUSR1)) << "held again after the wait";
    {
        scr::HoldSignals hold;  // as the give-back ends
        hold.release_held();
    }
    EXPECT_FALSE(blocked(SIGUSR1));
    EXPECT_FALSE(blocked(SIGTSTP));
    raise(SIGUSR1);
    EXPECT_EQ(g_caught, 2);
}
