#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

namespace lumora {

// What the run driver knows at the end of a completed run.
struct BenchmarkRunInfo {
    std::chrono::system_clock::time_point start_time;
    std::string cpu_name;
    bool cpu_avx_support = false;
    double render_time = 0.0;
    std::string scene;
    int ssp = 0;
    std::string git_commit_hash;
    bool git_is_workspace_dirty = false;
};

// The benchmark record (keys ordered bytewise); draws a fresh random UUID.
nlohmann::json make_benchmark_record(const BenchmarkRunInfo& info);

// "<scene_directory>/performance.json".
std::string benchmark_record_path(const std::string& scene_directory);

// Writes "<scene_directory>/performance.json", replacing it atomically; throws Exception
// naming the reason when it cannot (the old file then stays as it was).
void write_benchmark_record(const nlohmann::json& record, const std::string& scene_directory);

// Throws the Exception write_benchmark_record would throw for a directory that does not
// take the file; leaves nothing behind.
void check_benchmark_record_writable(const std::string& scene_directory);

// "/testbed/benchmark.php?application=..." with every value percent-encoded.
std::string generate_query_string(const nlohmann::json& record);

boost::beast::http::request<boost::beast::http::empty_body> get_request(const std::string_view& host,
                                                                        const std::string& target);

// Sends the record to the benchmark server (port 443). Returns 0; any failure ends
// the run through log_error.
int send_benchmark_data_via_https(const nlohmann::json& record);
// extra_root_certificates (PEM) are trusted in addition to the built-in bundle.
int send_benchmark_data_via_https(std::string_view host, std::string_view port,
                                  const nlohmann::json& record,
                                  const std::string& extra_root_certificates = {});

namespace detail {

void load_root_certificates(boost::asio::ssl::context& context, boost::system::error_code& error);

// The exchange itself; throws on any failure (each network step is bounded by timeout).
void exchange_benchmark_data(std::string_view host, std::string_view port, const std::string& target,
                             const std::string& extra_root_certificates,
                             std::chrono::steady_clock::duration timeout);

std::string percent_encode(std::string_view text);

}  // namespace detail
}  // namespace lumora
