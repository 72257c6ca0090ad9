#pragma once

#include <cstdint>

namespace Platform {

// What a child is asked when it is to end: to end on its own (SIGTERM), or at once (SIGKILL).
enum class EndRequest { Terminate, Kill };

// Run in a child between its start and its program (on POSIX the time between fork and exec): it is sent
// SIGTERM when the program that started it ends, even when that program is killed outright. Linux only;
// other POSIX systems have no such request and nothing is done. Windows has no such moment: AdoptChild
// does it there.
void ChildEndsWithParent();

// Run in a child between its start and its program: it leads a process group of its own, so that
// SignalGroup reaches whatever it starts as well. Windows: nothing; AdoptChild's job does it there.
void ChildLeadsOwnGroup();

// Called by the parent once a child runs. Windows: puts the child into a job object of its own, which
// whatever the child starts from then on joins, which SignalGroup ends as one, and which ends with this
// program (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE); a job kept for an earlier child of the same process id
// is closed then. POSIX: nothing, the child saw to it itself. False when it could not be done.
bool AdoptChild(std::int64_t pid);

// Sends the request to the child's process group, or to the child alone when it has none (not yet, or
// never made one). Windows, with no polite request to another process: both end the child's job at
// once, or the child alone when it was not adopted, with the exit status 128 + the POSIX signal number.
void SignalGroup(std::int64_t pid, EndRequest request);

// Raises the soft limit of open files to the hard limit; the limit now in force, INT_MAX for none, -1
// when it cannot be read. Windows: -1, no limit to raise: files, sockets and pipes are handles there,
// bounded by memory only (_setmaxstdio would raise the limit of C streams, which the program does not
// hold one for each device).
std::int64_t RaiseOpenFileLimit();

} // namespace Platform
