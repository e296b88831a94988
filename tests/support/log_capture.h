/*
 * Adds a sink to the default logger for the capture's lifetime and erases it again on destruction,
 * so text() holds only what was logged meanwhile.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "core/logging/logging.h"

namespace lumora::test {

// Collects what the console logger writes while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        // %v keeps the bare message, without timestamp or level.
        sink_->set_pattern("%v");
        detail::default_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = detail::default_logger()->sinks();
        std::erase(sinks, sink_);
    }
    std::string text() const { return stream_.str(); }

private:
    // Declared before sink_, so it is constructed first; the sink is built on this stream.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace lumora::test
