#include "server/cpucount.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/// The cgroup v2 folder of this process ("0::/path" in /proc/self/cgroup).
std::string CgroupV2Dir()
{
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("0::", 0) == 0)
            return "/sys/fs/cgroup" + line.substr(3);
    return {};
}

int QuotaCpus()
{
    if (const std::string dir = CgroupV2Dir(); !dir.empty())
        if (const int n = CpusOfQuota(ReadFirstLine(dir + "/cpu.max")); n > 0)
            return n;
    const std::string quota = ReadFirstLine("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const std::string period = ReadFirstLine("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (!quota.empty() && !period.empty())
        return CpusOfQuota(quota + " " + period);
    return 0;
}

}  // namespace

int CpusOfQuota(const std::string& cpuMax)
{
    std::istringstream in(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    long long q = 0;
    try {
        q = std::stoll(quota);
    } catch (const std::exception&) {
        return 0;
    }
    if (q <= 0)
        return 0;
    return static_cast<int>(std::max(1LL, (q + period - 1) / period));
}

int UsableCpus()
{
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    if (cpus <= 0)
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (const int quota = QuotaCpus(); quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(cpus, 1);
}
