// The monotonic clock, read from the kernel. std::chrono::steady_clock
// reads the same clock, but its now() lives in the C++ runtime's shared
// library, which the program needs for nothing else: loading that library
// would cost more than the whole start of the form.
#pragma once
#include <chrono>
#include <ctime>

namespace scr {

struct MonotonicClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

}  // namespace scr
