#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace lumora {

// Exit status of a run that ended through log_error (distinct from the run
// driver's statuses 0 to 4).
inline constexpr int kFatalErrorExitStatus = 5;

namespace detail {

// The process-wide "console" logger; valid from before main until exit.
spdlog::logger* default_logger();

// Flushes standard output and ends the process without running static
// destructors, so render workers still running never meet a destroyed global.
// The fuzz build (PELLUX_FUZZING) throws std::runtime_error instead.
[[noreturn]] void end_run_with_failure();

}  // namespace detail

// Messages are written unchanged: callers format them first.
template <typename... Args>
void log_info(Args&&... args) {
    detail::default_logger()->info(std::forward<Args>(args)...);
}

template <typename... Args>
void log_warning(Args&&... args) {
    detail::default_logger()->warn(std::forward<Args>(args)...);
}

// Logs at error level, flushes and ends the run with kFatalErrorExitStatus.
template <typename... Args>
[[noreturn]] void log_error(Args&&... args) {
    detail::default_logger()->error(std::forward<Args>(args)...);
    detail::end_run_with_failure();
}

}  // namespace lumora

// Internal assertion: on failure logs "Assertion '<condition>' failed: <message> [file:line]"
// and ends the run.
#define LUMORA_ASSERT(condition, ...)                                                      \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            ::lumora::log_error(fmt::format("Assertion '{}' failed: {} [{}:{}]", #condition, \
                                            fmt::format(__VA_ARGS__), __FILE__, __LINE__)); \
        }                                                                                  \
    } while (0)
