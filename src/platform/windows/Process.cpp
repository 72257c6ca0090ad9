/*
 * Ties child processes to this one through Windows job objects and ends them on request.
 * AdoptChild puts a running child in a job and files the job's handle under the process id.
 * SignalGroup ends everything in that job, or the single process when no job is filed or ending it
 * fails. Both use the map under one mutex.
 */
#include "platform/Process.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace Platform {

namespace {

// The job of each adopted child, by its process id; closed when the program ends, which ends them.
std::mutex jobsMutex;
std::map<std::int64_t, HANDLE> jobs;

} // namespace

void ChildEndsWithParent() {}

void ChildLeadsOwnGroup() {}

bool AdoptChild(std::int64_t pid)
{
    const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool adopted =
        job && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0 &&
        AssignProcessToJobObject(job, process) != 0;
    CloseHandle(process);
    if (!adopted) {
        if (job)
            CloseHandle(job);
        return false;
    }
    const std::lock_guard lock(jobsMutex);
    const auto [earlier, added] = jobs.emplace(pid, job);
    // emplace leaves an existing entry alone, so the older job's handle is closed before the new
    // one takes its place.
    if (!added) {
        CloseHandle(earlier->second);
        earlier->second = job;
    }
    return true;
}

void SignalGroup(std::int64_t pid, EndRequest request)
{
    if (pid <= 0)
        return;
    // Exit codes follow the shell's 128 plus signal number: 137 for Kill, 143 otherwise.
    const UINT status = request == EndRequest::Kill ? 128 + 9 : 128 + 15;
    {
        const std::lock_guard lock(jobsMutex);
        const auto job = jobs.find(pid);
        if (job != jobs.end() && TerminateJobObject(job->second, status) != 0)
            return;
    }
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return;
    TerminateProcess(process, status);
    CloseHandle(process);
}

std::int64_t RaiseOpenFileLimit()
{
    return -1;
}

} // namespace Platform
