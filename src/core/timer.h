#pragma once

#include <chrono>

namespace lumora {

// Wall-clock stopwatch (system clock, so clock adjustments show in the result).
class Timer {
public:
    Timer() : start_(std::chrono::system_clock::now()) {}

    double elapsed_seconds() const {
        const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now() - start_)
                           .count();
        return static_cast<double>(d / 1000) / 1000000.0;
    }

    void reset() { start_ = std::chrono::system_clock::now(); }

private:
    std::chrono::system_clock::time_point start_;
};

}  // namespace lumora
