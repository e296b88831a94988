#pragma once

#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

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

// Where a log call was written; the file name is the path relative to src/ because the
// build maps the source prefix away (-fmacro-prefix-map applies to it as to __FILE__).
// clang before 15 lacks the builtin behind std::source_location, so it falls back to the
// older builtins, which give the same file and line.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation location;
        location.file_ = file;
        location.line_ = line;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

// The message followed by " [file:line]", the suffix most log lines end with.
std::string with_location(std::string_view message, const SourceLocation& where);

// Each helper writes the message unchanged (callers format it first) followed by the
// location of the call; the _unlocated forms write the message alone.
inline void log_info(std::string_view message, const SourceLocation& where = SourceLocation::current()) {
    detail::default_logger()->info(with_location(message, where));
}

inline void log_warning(std::string_view message, const SourceLocation& where = SourceLocation::current()) {
    detail::default_logger()->warn(with_location(message, where));
}

// Logs at error level, flushes and ends the run with kFatalErrorExitStatus.
[[noreturn]] inline void log_error(std::string_view message,
                                   const SourceLocation& where = SourceLocation::current()) {
    detail::default_logger()->error(with_location(message, where));
    detail::end_run_with_failure();
}

inline void log_info_unlocated(std::string_view message) { detail::default_logger()->info(message); }

inline void log_warning_unlocated(std::string_view message) { detail::default_logger()->warn(message); }

[[noreturn]] inline void log_error_unlocated(std::string_view message) {
    detail::default_logger()->error(message);
    detail::end_run_with_failure();
}

}  // namespace lumora

// Internal assertion: on failure logs "Assertion '<condition>' failed: <message> [file:line]"
// and ends the run.
#define LUMORA_ASSERT(condition, ...)                                                      \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            ::lumora::log_error(                                                           \
                fmt::format("Assertion '{}' failed: {}", #condition, fmt::format(__VA_ARGS__))); \
        }                                                                                  \
    } while (0)
