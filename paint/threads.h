// Worker threads, portable: POSIX threads or the Windows API. A thread that
// cannot be started is no error: the caller simply has less help.
//
// Starting a thread costs tens of microseconds here, serialised in the
// kernel: more than a whole small painting. So the workers a call uses are
// kept in a pool when it ends, and the next call hands them its work instead
// of starting new ones. After a call that followed another closely they look
// for the next one for a while (50 ms), yielding the processor between
// looks; then, and after any other call, they park, blocked without using
// the processor, until a call wakes them. A process that
// never asks for a second thread never starts one. A process forked while
// the pool has workers starts the child with an empty pool (the child has
// only the forking thread). A host that unloads the module calls threads_stop
// first.
#pragma once

#include <atomic>
#include <cstdint>

// The most threads threads_run runs one call on, and the most workers the
// pool holds.
const int32_t threads_max = 64;

// Runs entry(args[t]) for t = 0 .. count - 1 (count at most threads_max):
// args[0] on the calling thread, each other once on a worker thread or never,
// and returns when every one that ran has ended. A worker is a parked one of
// the pool, or one started for the call when none is parked; it returns to
// the pool afterwards. Returns how many entries ran on workers. Entries must
// share out their work themselves (for a worker that could not be had,
// entry(args[t]) never runs) and must not call threads_run or threads_stop.
// Several threads may call it at once: each call gets workers no other call
// holds, never waits for another call's entries, and paints with fewer
// workers rather than wait to start one.
int32_t threads_run(int32_t count, void (*entry)(void*), void* const* args);

// Ends every worker of the pool and joins it; a later threads_run starts
// workers again. For a host about to unload the module: called while no call
// is running, it returns with no worker thread left (it waits for workers
// still busy in a call).
void threads_stop();

// The workers the pool holds now, parked or busy.
int32_t threads_pooled();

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

// The work of a call, in bytes: its image's, and what its spots add
// (threads_spots_work). A call of w bytes of work pays for n threads when w
// is at least n^2 threads_work_bytes (the measurements are with
// threads_for_work in threads.cc). A spot counts threads_spot_bytes, and for
// the part of its box inside the image threads_column_bytes a column and
// threads_element_bytes an element of its ellipse.
const int64_t threads_work_bytes = int64_t(256) << 10;
const int64_t threads_spot_bytes = 2048;
const int64_t threads_column_bytes = 1536;
const int64_t threads_element_bytes = 2;
// The spots threads_spots_work looks at, at most.
const int32_t threads_spot_sample = 64;

// What the n spots of a call (6 x n, as strip_job's) add to its work on a
// rows x cols x depth image, in bytes: the sum over an evenly spread sample
// of at most threads_spot_sample of them, scaled to all n. A spot whose
// moments are not finite and positive counts threads_spot_bytes alone.
int64_t threads_spots_work(const double* spots, int32_t n, int64_t rows, int64_t cols, int64_t depth);

// The threads a call of work bytes of work paints with: asked when
// positive, else threads_default(); but no more than its work pays for (the
// largest n with n^2 threads_work_bytes of work), nor than the parts it is
// cut into (parts, at least 1), nor than threads_max; at least 1. The work
// is an estimate: it decides how many threads, never which pixels. Reads
// the environment only when asked is not positive and the work pays for
// several threads: call it from the calling thread.
int32_t threads_for_work(int32_t asked, int64_t work, int64_t parts);

// Work shared out in chunks among the threads of a call: each takes the next
// chunk no thread has taken, until none is left, so that a thread that never
// started leaves no chunk undone. Made with threads_chunks_start on the
// calling thread before any thread takes from it.
struct threads_chunks {
    std::atomic<int64_t> next;
    std::atomic<int64_t> done;
    int64_t count;
};

// Chunks 0 .. count - 1, none taken yet.
void threads_chunks_start(threads_chunks* chunks, int64_t count);

// Takes the next chunk: returns true with *chunk set, or false when every
// chunk is taken.
bool threads_chunks_take(threads_chunks* chunks, int64_t* chunk);

// Counts a taken chunk done; its work is then seen by threads_chunks_wait.
void threads_chunks_done(threads_chunks* chunks);

// Waits until every chunk is done (threads_wait).
void threads_chunks_wait(const threads_chunks* chunks);

// The items of part `part` of `parts` even parts of count items:
// first .. last - 1 (none when parts exceed the items).
void threads_share(int64_t count, int64_t parts, int64_t part, int64_t* first, int64_t* last);

#ifdef SPOT_PAINT_FAULT_INJECTION
// Test builds only: while positive, each thread start fails as if the system
// had no thread to give, and decrements it (one decrement a start, whichever
// threads start at once).
extern std::atomic<int32_t> threads_start_failures;
#endif
