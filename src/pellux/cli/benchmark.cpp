/*
 * Turns a finished run into a JSON benchmark record, stores it as performance.json in the scene
 * directory and uploads it to a server. The upload goes through generate_query_string, which
 * flattens the record into a GET target, then exchange_benchmark_data, which resolves, connects,
 * does a TLS handshake, writes the request, reads the reply and shuts down, each step run to
 * completion on its own io_context under a fresh deadline. File failures reach the caller as
 * Exception; upload failures are caught and logged.
 */
#include "pellux/cli/benchmark.h"

#include <ctime>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "core/atomic_file_writer.h"
#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/scene_paths.h"

#ifndef PELLUX_BENCHMARK_SERVER_HOST
// Server used by the one-argument send_benchmark_data_via_https unless the build defines another.
#define PELLUX_BENCHMARK_SERVER_HOST "benchmark.pellux.example"
#endif

namespace lumora {

namespace detail {
extern const std::string_view kRootCertificates;
}  // namespace detail

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Applies to each network step separately, so one exchange can take several times this long.
constexpr auto kNetworkStepTimeout = std::chrono::seconds(30);

std::string compiler_name() {
#if defined(__clang__)
    return fmt::format("clang {}", __clang_version__);
#elif defined(__GNUC__)
    return fmt::format("g++ {}", __VERSION__);
#else
    return "unknown compiler";
#endif
}

std::string ctime_text(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    char buffer[64];
    std::tm local{};
    // localtime_r fills a caller-owned std::tm rather than shared static storage.
    localtime_r(&seconds, &local);
    // Same text as ctime(): "Www Mmm dd hh:mm:ss yyyy\n".
    if (std::strftime(buffer, sizeof(buffer), "%a %b %e %H:%M:%S %Y\n", &local) == 0) {
        // strftime returns 0 when the text does not fit the buffer; the field is then empty.
        return {};
    }
    return buffer;
}

std::string without(std::string text, char removed) {
    std::erase(text, removed);
    return text;
}

// Runs the pending asynchronous step to completion; the deadline set before it bounds it.
void run_step(net::io_context& context) {
    // After run() returns the context is stopped, and a later run() would return at once without
    // restart.
    context.restart();
    context.run();
}

void throw_on_error(const beast::error_code& error) {
    if (error) {
        throw beast::system_error(error);
    }
}

}  // namespace

nlohmann::json make_benchmark_record(const BenchmarkRunInfo& info) {
    // Each call draws a new UUID, so two records for the same run differ in that field; os_name
    // and compilation_mode are fixed text.
    nlohmann::json record = nlohmann::json::object();
    record["application"] = "pellux.cli";
    record["uuid"] = boost::uuids::to_string(boost::uuids::random_generator()());
    record["start_time"] = ctime_text(info.start_time);
    record["cpu_name"] = info.cpu_name;
    record["cpu_avx_support"] = info.cpu_avx_support;
    record["render_time"] = info.render_time;
    record["os_name"] = "Linux";
    record["compilation_mode"] = "opt_or_fastbuild";
    record["compiler_name"] = compiler_name();
    record["scene"] = info.scene;
    record["ssp"] = info.ssp;
    record["git_commit_hash"] = info.git_commit_hash;
    record["git_is_workspace_dirty"] = info.git_is_workspace_dirty;
    return record;
}

std::string benchmark_record_path(const std::string& scene_directory) {
    return resolve_scene_path(scene_directory, "performance.json");
}

void write_benchmark_record(const nlohmann::json& record, const std::string& scene_directory) {
    const std::string path = benchmark_record_path(scene_directory);
    const std::string text = record.dump(4) + "\n";
    try {
        AtomicFileWriter file(path);
        file.write(text.data(), text.size());
        file.commit();
    } catch (const FileWriteError& error) {
        throw Exception(fmt::format("Could not write benchmark record file {}: {}", path, error.reason()));
    }
}

void check_benchmark_record_writable(const std::string& scene_directory) {
    const std::string path = benchmark_record_path(scene_directory);
    try {
        check_file_writable(path);
    } catch (const FileWriteError& error) {
        throw Exception(fmt::format("Could not write benchmark record file {}: {}", path, error.reason()));
    }
}

std::string generate_query_string(const nlohmann::json& record) {
    log_info("Dump it");
    log_info(fmt::format("{}", record.dump()));

    // json() sends a value's JSON text, so strings keep their quotes: scene "box" goes out as
    // %22box%22 and true as true; text() sends the bare string. Both throw when a key is missing,
    // and text() also when the value is not a string.
    const auto json = [&record](const char* key) { return detail::percent_encode(record.at(key).dump()); };
    const auto text = [&record](const char* key) {
        return detail::percent_encode(record.at(key).get<std::string>());
    };
    // start_time is ctime-style text ending in a newline, which is dropped before encoding.
    const std::string start_time =
        detail::percent_encode(without(record.at("start_time").get<std::string>(), '\n'));

    std::string target = "/testbed/benchmark.php?application=" + json("application");
    target += "&compilation_mode=" + json("compilation_mode");
    target += "&compiler_name=" + text("compiler_name");
    target += "&cpu_avx_support=" + json("cpu_avx_support");
    target += "&cpu_name=" + text("cpu_name");
    target += "&git_commit_hash=" + json("git_commit_hash");
    target += "&os_name=" + json("os_name");
    target += "&render_time=" + json("render_time");
    target += "&scene=" + json("scene");
    target += "&ssp=" + json("ssp");
    target += "&start_time=" + start_time;
    target += "&uuid=" + json("uuid");
    target += "&git_is_workspace_dirty=" + json("git_is_workspace_dirty");
    return target;
}

http::request<http::empty_body> get_request(const std::string_view& host, const std::string& target) {
    // Version 10 is HTTP/1.0 in Beast's numbering.
    http::request<http::empty_body> request{http::verb::get, target, 10};
    request.set(http::field::host, std::string(host));
    request.set(http::field::user_agent, "Boost.Beast/359");
    return request;
}

int send_benchmark_data_via_https(const nlohmann::json& record) {
    // Port 443 and no extra roots.
    return send_benchmark_data_via_https(PELLUX_BENCHMARK_SERVER_HOST, "443", record);
}

int send_benchmark_data_via_https(std::string_view host, std::string_view port,
                                  const nlohmann::json& record,
                                  const std::string& extra_root_certificates) {
    // Any std::exception from building the target or from the exchange is logged here; 0 is
    // returned either way.
    try {
        const std::string target = generate_query_string(record);
        detail::exchange_benchmark_data(host, port, target, extra_root_certificates, kNetworkStepTimeout);
    } catch (const std::exception& e) {
        log_error(fmt::format("Error: {}: the upload of the benchmark record to {}:{} failed", e.what(), host,
                              port));
    }
    return 0;
}

namespace detail {

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Going through unsigned char keeps bytes above 127 non-negative, so byte >> 4 stays
        // within kHex.
        const auto byte = static_cast<unsigned char>(c);
        // The unreserved characters of RFC 3986 pass through; every other byte becomes % and two
        // upper-case hex digits, e.g. space gives %20 and a quote %22.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

void load_root_certificates(ssl::context& context, boost::system::error_code& error) {
    context.add_certificate_authority(net::buffer(kRootCertificates.data(), kRootCertificates.size()),
                                      error);
}

void exchange_benchmark_data(std::string_view host, std::string_view port, const std::string& target,
                             const std::string& extra_root_certificates,
                             std::chrono::steady_clock::duration timeout) {
    // An owned, null-terminated copy for SNI and the name check, which need a C string or
    // std::string.
    const std::string host_name(host);
    net::io_context io_context;
    ssl::context tls_context(ssl::context::tls_client);
    // Minimum and maximum both at TLS 1.2 allow that version only.
    SSL_CTX_set_min_proto_version(tls_context.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(tls_context.native_handle(), TLS1_2_VERSION);

    // Shared by every completion handler below; each step checks it after its run.
    boost::system::error_code error;
    load_root_certificates(tls_context, error);
    throw_on_error(error);
    if (!extra_root_certificates.empty()) {
        // Added after the built-in bundle, so both sets are trusted.
        tls_context.add_certificate_authority(net::buffer(extra_root_certificates), error);
        throw_on_error(error);
    }
    tls_context.set_verify_mode(ssl::verify_peer);

    beast::ssl_stream<beast::tcp_stream> stream(io_context, tls_context);
    // The chain alone would accept any publicly trusted certificate: also check the name.
    stream.set_verify_callback(ssl::host_name_verification(host_name));
    // SNI lets a server hosting several names present the certificate for this one; OpenSSL
    // returns 0 on failure and its error queue gives the code.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), host_name.c_str())) {
        throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                    net::error::get_ssl_category()));
    }

    // Resolve, bounded by a timer that cancels the resolver.
    tcp::resolver resolver(io_context);
    net::steady_timer timer(io_context);
    tcp::resolver::results_type endpoints;
    bool timed_out = false;
    timer.expires_after(timeout);
    // Whichever of the timer and the resolve completes first cancels the other; the run ends once
    // both handlers have run. timed_out is checked before error because a cancelled resolve
    // reports an abort, not a timeout.
    timer.async_wait([&](const beast::error_code& e) {
        if (!e) {
            timed_out = true;
            resolver.cancel();
        }
    });
    resolver.async_resolve(host_name, std::string(port),
                           [&](const beast::error_code& e, tcp::resolver::results_type results) {
                               error = e;
                               endpoints = std::move(results);
                               timer.cancel();
                           });
    run_step(io_context);
    if (timed_out) {
        throw beast::system_error(beast::error::timeout);
    }
    throw_on_error(error);

    // The tcp_stream deadline bounds the next operation, which then fails with a timeout error; it
    // is reset before each step.
    beast::get_lowest_layer(stream).expires_after(timeout);
    beast::get_lowest_layer(stream).async_connect(
        endpoints, [&](const beast::error_code& e, const tcp::endpoint&) { error = e; });
    run_step(io_context);
    throw_on_error(error);

    beast::get_lowest_layer(stream).expires_after(timeout);
    stream.async_handshake(ssl::stream_base::client, [&](const beast::error_code& e) { error = e; });
    run_step(io_context);
    throw_on_error(error);

    const auto request = get_request(host, target);
    beast::get_lowest_layer(stream).expires_after(timeout);
    http::async_write(stream, request, [&](const beast::error_code& e, std::size_t) { error = e; });
    run_step(io_context);
    throw_on_error(error);

    // buffer holds bytes read past the response and must live through the read.
    beast::flat_buffer buffer;
    http::response<http::dynamic_body> response;
    beast::get_lowest_layer(stream).expires_after(timeout);
    http::async_read(stream, buffer, response, [&](const beast::error_code& e, std::size_t) { error = e; });
    run_step(io_context);
    throw_on_error(error);

    beast::get_lowest_layer(stream).expires_after(timeout);
    stream.async_shutdown([&](const beast::error_code& e) { error = e; });
    run_step(io_context);
    // A peer that closes the connection during the TLS shutdown ends it with eof, which counts as
    // success here.
    if (error == net::error::eof) {
        error = {};
    }
    throw_on_error(error);
}

}  // namespace detail
}  // namespace lumora
