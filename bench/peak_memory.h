#pragma once
// The peak memory of a piece of work, measured in a process of its own: the
// benchmark runs itself again with arguments that do that work once.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

namespace kestrin::bench {

/// Peak resident memory, in MiB, of `self` run with `arguments` in a fresh
/// process; negative when it failed.
inline double PeakMiBOfRunning(const char* self, std::initializer_list<const char*> arguments)
{
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(self, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace kestrin::bench
