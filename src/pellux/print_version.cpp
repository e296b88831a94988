/*
 * Logs the versions of the linked libraries from their compile-time macros and turns the build's
 * commit hash into a string.
 */
#include "pellux/print_version.h"

#include <boost/version.hpp>
#include <embree3/rtcore_config.h>
#include <fmt/format.h>
#include <oneapi/tbb/version.h>
#include <Imath/ImathConfig.h>
#include <OpenEXR/OpenEXRConfig.h>

#include "core/logging/logging.h"

namespace lumora {

void print_boost_version() {
    // BOOST_VERSION packs major*100000 + minor*100 + patch; e.g. 108300 prints 1.83.0.
    log_info(fmt::format("Using Boost {}.{}.{}", BOOST_VERSION / 100000,
                         BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100));
}

void print_open_exr_version() {
    // The literals join with the version macro at compile time.
    log_info(fmt::format("Using {}", "OpenEXR " OPENEXR_VERSION_STRING));
    log_info(fmt::format("Using {}", "Imath " IMATH_VERSION_STRING));
}

void print_one_tbb_version() {
    log_info(fmt::format("oneTBB {}.{}.{}", TBB_VERSION_MAJOR, TBB_VERSION_MINOR,
                         TBB_VERSION_PATCH));
}

void print_embree_version() {
    log_info(fmt::format("Embree {}", RTC_VERSION_STRING));
}

std::string get_git_commit_hash() {
    // The array is not terminated, so the length constructor copies exactly its 40 characters.
    return std::string(VersionInfo::git_hash, sizeof(VersionInfo::git_hash));
}

}  // namespace lumora
