#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace lumora::test {

struct ProcessResult {
    int status = -1;     // exit status; -1 when the process did not exit normally
    std::string output;  // everything written to standard output
    long peak_rss_kib = 0;  // the process's peak resident set
    double seconds = 0.0;  // wall time from start to exit
};

// Runs the pellux binary with the given arguments. LUMORA_LOG_LEVEL is removed from the
// environment unless log_level gives a value for it; `environment` adds "NAME=value" entries.
// With a user id (the caller being root), the run is that user's, with the same id as its only
// group; status 126 when it cannot be.
inline ProcessResult run_pellux(const std::vector<std::string>& arguments,
                                const std::optional<std::string>& log_level = std::nullopt,
                                std::optional<uid_t> user = std::nullopt,
                                const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args{PELLUX_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LUMORA_LOG_LEVEL=", 17) != 0) {
            env.emplace_back(*e);
        }
    }
    if (log_level) {
        env.push_back("LUMORA_LOG_LEVEL=" + *log_level);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    ProcessResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) != 0;) {
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_rss_kib = usage.ru_maxrss;
    return result;
}

// Starts the pellux binary with the given arguments, its output discarded (or written to
// output_path) and "NAME=value" entries added to its environment; returns its id.
inline pid_t start_pellux(const std::vector<std::string>& arguments, const std::string& output_path = "/dev/null",
                          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args{PELLUX_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        for (const std::string& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a process from start_pellux; its exit status, or -1 when a signal ended it. With
// peak_rss_kib, also its peak resident set.
inline int wait_for(pid_t pid, long* peak_rss_kib = nullptr) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peak_rss_kib != nullptr) {
        *peak_rss_kib = usage.ru_maxrss;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text as a regular expression that matches exactly it.
inline std::string quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// One line of output: a log line split into level, message and location, or a plain line
// (empty level, the whole line as message).
struct OutputLine {
    std::string level;
    std::string message;
    std::string location;  // "file:line" of a message with the location suffix
};

inline std::vector<OutputLine> parse_output(const std::string& output) {
    static const std::regex log_line(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[console\] \[(\w+)\] (.*)$)");
    static const std::regex suffix(R"(^(.*) \[([^\[\]]+:\d+)\]$)");
    std::vector<OutputLine> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string text = output.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_match(text, m, log_line)) {
            OutputLine line{m[1], m[2], ""};
            std::smatch s;
            const std::string message = m[2];
            if (std::regex_match(message, s, suffix)) {
                line.message = s[1];
                line.location = s[2];
            }
            lines.push_back(line);
        } else {
            lines.push_back({"", text, ""});
        }
    }
    return lines;
}

}  // namespace lumora::test
