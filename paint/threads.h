// Worker threads, portable: POSIX threads or the Windows API. A thread that
// cannot be started is no error: the caller simply has less help.
#pragma once

#include <atomic>
#include <cstdint>

// The most threads threads_run starts for one call.
const int32_t threads_max = 64;

// Runs entry(args[t]) for t = 0 .. count - 1 (count at most threads_max):
// args[0] on the calling thread, the others each on a new thread, and returns
// when all have ended, having joined every thread it started. Returns how many
// new threads ran. Entries must share out their work themselves (for a thread
// that could not be started, entry(args[t]) never runs). Call from one thread
// at a time per set of args; the threads it starts must not call it.
int32_t threads_run(int32_t count, void (*entry)(void*), void* const* args);

// Waits until *value is at least target: spins a little, then yields the
// processor between looks, so that threads waiting on a busy machine leave it
// to those working.
void threads_wait(const std::atomic<int64_t>* value, int64_t target);

// The CPUs this process may run on (its affinity where the system tells it),
// at least 1 and at most threads_max.
int32_t threads_cpus();

// The threads a call paints with by default: SPOT_PAINT_THREADS when it is a
// positive integer, else OMP_NUM_THREADS when its first value is one, else
// threads_cpus(); at most threads_max. Reads the environment: call it from
// the calling thread.
int32_t threads_default();

#ifdef SPOT_PAINT_FAULT_INJECTION
// Test builds only: while positive, each thread start fails as if the system
// had no thread to give, and decrements it.
extern int32_t threads_start_failures;
#endif
