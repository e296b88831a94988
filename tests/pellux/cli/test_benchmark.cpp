/*
 * Tests the benchmark path of the pellux command line. make_benchmark_record builds a JSON record
 * of a run, write_benchmark_record stores it as performance.json, and generate_query_string turns
 * it into a percent-encoded request target. exchange_benchmark_data and
 * send_benchmark_data_via_https send data over TLS. The network tests share TlsServerTest: its
 * suite set-up makes the certificates with openssl in a per-process temporary directory, and each
 * test starts a one-connection loopback server with serve_once before calling the client against
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "pellux/cli/benchmark.h"
#include "support/failing_writes.h"
#include "support/scratch_directory.h"

namespace lumora {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
namespace fs = std::filesystem;

// The scene path holds a space and the reserved characters &, = and #, so the query test sees each
// of them encoded. The commit hash has the 40-character length of a full id.
BenchmarkRunInfo sample_run() {
    BenchmarkRunInfo info;
    info.cpu_name = "Test CPU 3000";
    info.cpu_avx_support = true;
    info.render_time = 1.5;
    info.scene = "scenes/a b&c=d#e.xml";
    info.ssp = 16;
    info.git_commit_hash = std::string(40, 'a');
    return info;
}

// A file that cannot be opened yields an empty string, not an error, so the callers' comparisons
// fail instead of the test throwing.
std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Iterating nlohmann::json's default object goes in sorted key order, so this list is alphabetical
// whatever order the record was built in.
TEST(BenchmarkRecord, HoldsTheRunInKeyOrder) {
    const nlohmann::json record = make_benchmark_record(sample_run());
    std::vector<std::string> keys;
    for (const auto& item : record.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"application", "compilation_mode", "compiler_name",
                                              "cpu_avx_support", "cpu_name", "git_commit_hash",
                                              "git_is_workspace_dirty", "os_name", "render_time", "scene",
                                              "ssp", "start_time", "uuid"}));
    EXPECT_EQ(record["application"], "pellux.cli");
    EXPECT_EQ(record["ssp"], 16);
    const std::string uuid = record["uuid"];
    // A 36-character UUID in 8-4-4-4-12 layout has its version digit at index 14, and 4 marks a
    // random UUID.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    const std::string start = record["start_time"];
    // The start time keeps a trailing newline here; the query test shows it dropped from the
    // encoded value.
    EXPECT_EQ(start.back(), '\n');
    // Each call draws a new UUID, so two records of the same run differ in it.
    EXPECT_NE(make_benchmark_record(sample_run())["uuid"], record["uuid"]);
}

TEST(BenchmarkRecord, WritesPerformanceJsonOrFailsLoudly) {
    const test::ScratchDirectory dir;
    const nlohmann::json record = make_benchmark_record(sample_run());
    write_benchmark_record(record, dir.path().string());
    const std::string text = read_file(dir.file("performance.json"));
    // The file holds the record dumped with four-space indentation, plus one closing newline.
    EXPECT_EQ(text, record.dump(4) + "\n");
    EXPECT_EQ(text.substr(0, 6), "{\n    ");
    // A target directory that does not exist is reported as a lumora Exception.
    EXPECT_THROW(write_benchmark_record(record, dir.file("missing/dir")), Exception);

    // A full disk leaves the previous record as it was, and nothing else.
    {
        // While this guard lives, writes fail as on a full disk, as the expected message shows.
        const test::FailingWrites disk(10);
        try {
            write_benchmark_record(make_benchmark_record(sample_run()), dir.path().string());
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Could not write benchmark record file " + dir.file("performance.json") +
                                                 ": cannot write: No space left on device");
        }
    }
    // After the failed write the earlier file is byte for byte the same, and the directory holds
    // that one file and nothing left over.
    EXPECT_EQ(read_file(dir.file("performance.json")), text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(BenchmarkQuery, ValuesArePercentEncodedInTheSpecifiedOrder) {
    nlohmann::json record = make_benchmark_record(sample_run());
    // Fixed values replace the ones that change from run to run, so the whole query can be
    // compared.
    record["start_time"] = "Sat Dec  5 13:34:24 2026\n";
    record["uuid"] = "00000000-0000-4000-8000-000000000000";
    record["compiler_name"] = "g++ 12.2.0";
    const std::string query = generate_query_string(record);
    // String values keep their JSON quotes (%22) except compiler_name and start_time, which go in
    // raw. Numbers and booleans are bare. The '/' of the scene path becomes %2F, the double space
    // becomes %20%20, and git_is_workspace_dirty comes last instead of in key order.
    const std::string expected =
        "/testbed/benchmark.php?application=%22pellux.cli%22&compilation_mode=%22opt_or_fastbuild%22"
        "&compiler_name=g%2B%2B%2012.2.0&cpu_avx_support=true&cpu_name=Test%20CPU%203000"
        "&git_commit_hash=%22" + std::string(40, 'a') + "%22&os_name=%22Linux%22&render_time=1.5"
        "&scene=%22scenes%2Fa%20b%26c%3Dd%23e.xml%22&ssp=16&start_time=Sat%20Dec%20%205%2013%3A34%3A24%202026"
        "&uuid=%2200000000-0000-4000-8000-000000000000%22&git_is_workspace_dirty=false";
    EXPECT_EQ(query, expected);
    // Each byte is encoded on its own with upper-case hex, so a two-byte UTF-8 character becomes
    // two escapes.
    EXPECT_EQ(detail::percent_encode("\n\xC3\xA9?"), "%0A%C3%A9%3F");
}

// A TLS server on 127.0.0.1 with certificates made by openssl for the test.
class TlsServerTest : public ::testing::Test {
protected:
    // The process id keeps concurrent test processes apart, and remove_all clears anything an
    // earlier process with the same id left behind.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("pellux_tls_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // All the server certificates share server.key. server.crt is signed by ca.crt for
        // localhost; wrong.crt has the same signer but names another host; untrusted.crt names
        // localhost but is signed by the unrelated other_ca.
        const std::string commands =
            "cd " + d + " && " +
            "openssl req -x509 " + key + " -keyout ca.key -out ca.crt -days 2 -subj '/CN=Pellux Test CA' && " +
            "openssl req -x509 " + key + " -keyout other_ca.key -out other_ca.crt -days 2 -subj '/CN=Other CA' && " +
            "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=localhost' && " +
            "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && " +
            "printf 'subjectAltName=DNS:wrong.example\\n' > wrong.cnf && " +
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile ext.cnf && " +
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out wrong.crt -days 2 -extfile wrong.cnf && " +
            "openssl x509 -req -in server.csr -CA other_ca.crt -CAkey other_ca.key -CAcreateserial -out untrusted.crt -days 2 -extfile ext.cnf";
        ASSERT_EQ(std::system(("(" + commands + ") > /dev/null 2>&1").c_str()), 0);
        // The trusted CA's PEM text, which every test passes to the client.
        ca_ = read_file(dir_ / "ca.crt");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // A failed suite set-up would otherwise only skip the tests.
    void SetUp() override { ASSERT_FALSE(ca_.empty()) << "could not make the test certificates with openssl"; }

    // Serves one connection with the given certificate; returns the request it read.
    std::future<std::string> serve_once(const std::string& certificate, unsigned short& port, bool silent = false) {
        // Port 0 lets the system pick a free port. The acceptor is listening before the port is
        // returned, and the shared_ptr keeps it alive inside the server thread.
        auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        port = acceptor->local_endpoint().port();
        const std::string cert_path = (dir_ / certificate).string();
        // With std::launch::async the server runs on its own thread, and the returned future's
        // destructor waits for that thread to end.
        return std::async(std::launch::async, [acceptor, cert_path, silent, this]() -> std::string {
            ssl::context context(ssl::context::tls_server);
            context.use_certificate_chain_file(cert_path);
            context.use_private_key_file((dir_ / "server.key").string(), ssl::context::pem);
            tcp::socket socket(io_);
            acceptor->accept(socket);
            // Accepting the connection and then holding it without a handshake for 1.5 s outlasts
            // the client's 500 ms timeout.
            if (silent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return {};
            }
            beast::ssl_stream<tcp::socket> stream(std::move(socket), context);
            beast::error_code error;
            stream.handshake(ssl::stream_base::server, error);
            // A failed handshake, as when the client rejects the certificate, returns an empty
            // request.
            if (error) {
                return {};
            }
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(stream, buffer, request, error);
            std::ostringstream text;
            // base() writes only the request line and headers, which is the exact text
            // SendsTheExactRequest compares.
            text << request.base();
            // Version 10 answers as HTTP/1.0.
            http::response<http::string_body> response{http::status::ok, 10};
            response.body() = "ok";
            response.prepare_payload();
            http::write(stream, response, error);
            stream.shutdown(error);
            return text.str();
        });
    }

    // The directory and CA text are shared by every test of the suite; each test has its own
    // io_context.
    static inline fs::path dir_;
    static inline std::string ca_;
    net::io_context io_;
};

TEST_F(TlsServerTest, SendsTheExactRequest) {
    unsigned short port = 0;
    auto served = serve_once("server.crt", port);
    const std::string target = "/testbed/benchmark.php?application=%22pellux.cli%22";
    detail::exchange_benchmark_data("localhost", std::to_string(port), target, ca_, std::chrono::seconds(10));
    // The client sends an HTTP/1.0 GET with just Host, without the port, and User-Agent, then the
    // blank line.
    EXPECT_EQ(served.get(), "GET " + target + " HTTP/1.0\r\nHost: localhost\r\nUser-Agent: Boost.Beast/359\r\n\r\n");
}

TEST_F(TlsServerTest, RefusesWhatCannotBeTrusted) {
    struct Case {
        const char* certificate;
        bool listening;
        bool silent;
        const char* error_part;
    };
    // The host-name mismatch and the foreign signer both fail verification; the silent server
    // trips the 500 ms timeout.
    const Case cases[] = {
        {"wrong.crt", true, false, "certificate verify failed"},
        {"untrusted.crt", true, false, "certificate verify failed"},
        {"server.crt", false, false, "refused"},
        {"server.crt", true, true, "timeout"},
    };
    for (const Case& c : cases) {
        unsigned short port = 0;
        std::future<std::string> served;
        if (c.listening) {
            served = serve_once(c.certificate, port, c.silent);
        } else {
            tcp::acceptor probe(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
            port = probe.local_endpoint().port();
        }
        try {
            detail::exchange_benchmark_data("localhost", std::to_string(port), "/", ca_,
                                            std::chrono::milliseconds(500));
            ADD_FAILURE() << c.certificate;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
        }
        // A future exists only when a server was started; waiting on it ends that server before
        // the next case binds a port.
        if (served.valid()) {
            served.wait();
        }
    }
}

TEST_F(TlsServerTest, FailedUploadEndsTheRunWithTheErrorLine) {
    tcp::acceptor probe(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::string port = std::to_string(probe.local_endpoint().port());
    // Closing the probe leaves the picked port with nothing listening, so the upload's connection
    // fails.
    probe.close();
    const nlohmann::json record = make_benchmark_record(sample_run());
    // The threadsafe style runs the statement in a freshly started copy of the test binary instead
    // of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the log line, where the matcher reads
            send_benchmark_data_via_https("localhost", port, record, ca_);
        },
        ::testing::ExitedWithCode(kFatalErrorExitStatus),
                // The port is chosen again in the child that runs the statement.
        "\\[error\\] Error: .+: the upload of the benchmark record to localhost:[0-9]+ failed");
}

}  // namespace
}  // namespace lumora
