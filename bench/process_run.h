#pragma once
// Programs run to their end as a shell runs them, timed, with their peak
// memory: the benchmarks that hold whole kestrin-cli processes against other
// programs.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::bench {

struct ProcessRun {
    double milliseconds;
    double peakMiB;
    bool succeeded;
};

/// Runs a program to its end with its standard output going to `stdoutPath`
/// and, when one is given, its standard input coming from `stdinPath`, as a
/// shell would for `program < stdinPath > stdoutPath`.
inline ProcessRun RunProcess(const std::vector<std::string>& command, const std::filesystem::path& stdoutPath,
                             const std::filesystem::path& stdinPath = {})
{
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!stdinPath.empty()) {
            const int in = ::open(stdinPath.c_str(), O_RDONLY);
            ::dup2(in, STDIN_FILENO);
            ::close(in);
        }
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0,
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace kestrin::bench
