#include "core/logging/logging.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#ifdef PELLUX_FUZZING
#include <stdexcept>
#endif

#include <spdlog/sinks/stdout_color_sinks.h>

namespace lumora::detail {
namespace {

spdlog::level::level_enum level_from_environment(spdlog::logger& logger) {
    const char* value = std::getenv("LUMORA_LOG_LEVEL");
    if (value == nullptr) {
        return spdlog::level::info;
    }
    std::string lowered(value);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lowered == "verbose") return spdlog::level::debug;
    if (lowered == "info") return spdlog::level::info;
    if (lowered == "warning") return spdlog::level::warn;
    if (lowered == "error") return spdlog::level::err;
    // The logger is still being made, so this line goes to it directly.
    logger.warn(with_location(
        fmt::format("Invalid log level '{}'. Please choose from 'verbose', 'info', 'warning' and "
                    "'error'. Fallback to default log level '{}'.",
                    lowered, static_cast<int>(spdlog::level::info)),
        SourceLocation::current()));
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_logger() {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    auto logger = std::make_shared<spdlog::logger>("console", std::move(sink));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::err);
    logger->set_level(level_from_environment(*logger));
    return logger;
}

// Built during static initialisation, before main.
[[maybe_unused]] spdlog::logger* const LOGGER = default_logger();

}  // namespace

spdlog::logger* default_logger() {
    static const std::shared_ptr<spdlog::logger> logger = make_logger();
    return logger.get();
}

void end_run_with_failure() {
    default_logger()->flush();
    std::fflush(stdout);
#ifdef PELLUX_FUZZING
    // The fuzz targets run many inputs in one process: an input the program refuses on purpose
    // must come back to the target as an exception, not end the fuzzer.
    throw std::runtime_error("run ended through log_error");
#else
    std::_Exit(kFatalErrorExitStatus);
#endif
}

}  // namespace lumora::detail

namespace lumora {

std::string with_location(std::string_view message, const SourceLocation& where) {
    return fmt::format("{} [{}:{}]", message, where.file_name(), where.line());
}

}  // namespace lumora
