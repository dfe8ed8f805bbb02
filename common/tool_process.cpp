// What a program asks of the library because it owns its process: program
// mode, threads for the processors it may use, and memory advice. A program
// linking the library for other ends asks for none of these.
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>

#include "pxgif.h"
#include "tool_frame.h"

// A whole number from 1 in text, else 0.
static long WholeNumber(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= 1 ? n : 0;
}

// A small file's text (at most size - 1 bytes), or "" when it cannot be
// read: plain system calls, no stdio buffer, for it runs in every program.
static std::string SmallFile(const std::string &path)
{
    char text[4096];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    ssize_t got = 0;
    for (ssize_t n; got < static_cast<ssize_t>(sizeof text) - 1 &&
                    (n = read(fd, text + got, sizeof text - 1 - static_cast<size_t>(got))) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += n;
    }
    close(fd);
    return std::string(text, static_cast<size_t>(got));
}

// The processors a cgroup folder's CPU quota amounts to, rounded up; 0
// without a quota or without the files (cgroup v2's cpu.max: "max" or a
// quota, then the period; v1's cfs quota and period).
static long QuotaProcessors(const std::string &folder, bool v2)
{
    long quota = 0, period = 0;
    if (v2) {
        const std::string max = SmallFile(folder + "/cpu.max");
        if (max.compare(0, 3, "max") != 0 &&
            std::sscanf(max.c_str(), "%ld %ld", &quota, &period) != 2)
            quota = 0;
    } else if (std::sscanf(SmallFile(folder + "/cpu.cfs_quota_us").c_str(), "%ld", &quota) == 1 &&
               quota > 0 &&
               std::sscanf(SmallFile(folder + "/cpu.cfs_period_us").c_str(), "%ld", &period) != 1) {
        period = 0;
    }
    return quota > 0 && period > 0 ? (quota + period - 1) / period : 0;
}

// The processors the CPU quota of the process's cgroup and of every cgroup
// above it amounts to (the smallest), rounded up; 0 without a quota. The
// cgroup is the one /proc/self/cgroup names: the v1 line whose controllers
// include cpu, mounted under their names (or as cpu), else v2's "0::" line,
// both under /sys/fs/cgroup.
static long CgroupProcessors()
{
    const std::string lines = SmallFile("/proc/self/cgroup");
    std::string v2Path, v1Path, v1Mount;
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty())
            v2Path = path;
        for (size_t from = 0; from < controllers.size();) {
            size_t comma = controllers.find(',', from);
            if (comma == std::string::npos)
                comma = controllers.size();
            if (controllers.compare(from, comma - from, "cpu") == 0) {
                v1Path = path;
                v1Mount = controllers;
            }
            from = comma + 1;
        }
    }
    const bool v2 = v1Mount.empty();
    std::string path = v2 ? v2Path : v1Path;
    if (path.empty())
        return 0;
    std::string root = "/sys/fs/cgroup";
    if (!v2) {
        root += "/" + v1Mount;
        if (access(root.c_str(), F_OK) != 0)
            root = "/sys/fs/cgroup/cpu";
    }
    long best = 0;
    for (;;) {
        const long n = QuotaProcessors(root + (path == "/" ? "" : path), v2);
        if (n > 0 && (best == 0 || n < best))
            best = n;
        const size_t slash = path.rfind('/');
        if (path == "/" || slash == std::string::npos)
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return best;
}

int ProgramThreads()
{
    if (const long set = WholeNumber(std::getenv("PX_THREADS")))
        return set > 64 ? 64 : static_cast<int>(set);
    long count = 0;
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        count = CPU_COUNT(&allowed);
#endif
    if (count <= 0)
        count = static_cast<long>(std::thread::hardware_concurrency());
    const long quota = CgroupProcessors();
    if (quota > 0 && (count <= 0 || quota < count))
        count = quota;
    if (count <= 0)
        return 1;
    return count > 64 ? 64 : static_cast<int>(count);
}

void TakeWholeProcess()
{
    GifSetProgramMode();
    GifSetThreads(ProgramThreads());
    GifSetMemoryAdvice(1);
}
