#pragma once
// How many CPUs this process may use: the CPUs of its affinity mask (taskset, a
// container's cpuset), lowered to its cgroup's CPU quota when one is set (cgroup v2
// cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us), rounded up; at least 1.

#include <string>

int UsableCpus();

/// The quota part alone, from the text of a cgroup v2 cpu.max file ("max 100000",
/// "150000 100000"): CPUs rounded up, or 0 when there is no quota.
int CpusOfQuota(const std::string& cpuMax);
