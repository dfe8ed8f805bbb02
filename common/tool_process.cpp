// What a program asks of the library because it owns its process: program
// mode, threads for the processors it may use, and memory advice. A program
// linking the library for other ends asks for none of these.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The processors the cgroup's CPU quota amounts to, rounded up; 0 without a
// quota (cgroup v2's cpu.max, else v1's cfs quota and period).
static long CgroupProcessors()
{
    long quota = 0, period = 0;
    if (FILE *file = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        char max[32] = "";
        if (std::fscanf(file, "%31s %ld", max, &period) == 2 && std::strcmp(max, "max") != 0)
            quota = std::strtol(max, nullptr, 10);
        std::fclose(file);
    } else if (FILE *q = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r")) {
        if (std::fscanf(q, "%ld", &quota) != 1)
            quota = 0;
        std::fclose(q);
        if (FILE *p = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r")) {
            if (std::fscanf(p, "%ld", &period) != 1)
                period = 0;
            std::fclose(p);
        }
    }
    if (quota <= 0 || period <= 0)
        return 0;
    return (quota + period - 1) / period;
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
