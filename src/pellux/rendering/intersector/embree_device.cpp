/*
 * Turns Embree's error reports into exceptions. make_embree_device creates the device and installs
 * an EmbreeErrorLog as its error callback. record, which may run on Embree's threads, keeps only
 * the first code and message under the mutex. throw_if_failed, called after each step, takes and
 * clears both that record and the calling thread's own code, then throws if either held an error.
 */
#include "pellux/rendering/intersector/embree_device.h"

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {

const char* embree_error_name(RTCError code) {
    switch (code) {
        case RTC_ERROR_NONE: return "RTC_ERROR_NONE";
        case RTC_ERROR_UNKNOWN: return "RTC_ERROR_UNKNOWN";
        case RTC_ERROR_INVALID_ARGUMENT: return "RTC_ERROR_INVALID_ARGUMENT";
        case RTC_ERROR_INVALID_OPERATION: return "RTC_ERROR_INVALID_OPERATION";
        case RTC_ERROR_OUT_OF_MEMORY: return "RTC_ERROR_OUT_OF_MEMORY";
        case RTC_ERROR_UNSUPPORTED_CPU: return "RTC_ERROR_UNSUPPORTED_CPU";
        case RTC_ERROR_CANCELLED: return "RTC_ERROR_CANCELLED";
    }
    // Reached for a code outside the listed enumerators.
    return "unknown Embree error";
}

void EmbreeErrorLog::install(RTCDevice device) {
    rtcSetDeviceErrorFunction(device, &EmbreeErrorLog::record, this);
}

void EmbreeErrorLog::record(void* user, RTCError code, const char* message) {
    auto* log = static_cast<EmbreeErrorLog*>(user);
    const std::lock_guard<std::mutex> lock(log->mutex_);
    // Later errors are dropped until throw_if_failed takes the record, so the message names the
    // first failure.
    if (log->code_ == RTC_ERROR_NONE) {
        log->code_ = code;
        log->message_ = message != nullptr ? message : "";
    }
}

void EmbreeErrorLog::throw_if_failed(RTCDevice device, std::string_view step) {
    // Reading the per-thread code also clears it, so a later step starts clean.
    const RTCError thread_code = rtcGetDeviceError(device);
    RTCError code = RTC_ERROR_NONE;
    std::string message;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::swap(code, code_);
        std::swap(message, message_);
    }
    // The callback's record wins over the per-thread code. Both were already cleared above, so an
    // error that is thrown is not reported again at the next check.
    if (code == RTC_ERROR_NONE) {
        code = thread_code;
    }
    if (code == RTC_ERROR_NONE) {
        return;
    }
    if (message.empty()) {
        throw Exception(fmt::format("Embree failed while {}: {}", step, embree_error_name(code)));
    }
    throw Exception(
        fmt::format("Embree failed while {}: {} ({})", step, message, embree_error_name(code)));
}

EmbreeDeviceHandle make_embree_device(const char* config, EmbreeErrorLog& errors) {
    EmbreeDeviceHandle device(rtcNewDevice(config));
    if (!device) {
        // Without a device there is no callback; Embree keeps the code for the calling thread.
        throw Exception(fmt::format("Embree failed while creating its device: {}",
                                    embree_error_name(rtcGetDeviceError(nullptr))));
    }
    errors.install(device.get());
    return device;
}

}  // namespace lumora
