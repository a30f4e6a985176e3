#include "paint/paint_strips.h"

#include <algorithm>
#include <cstdlib>

#include "buffer/buffer.h"
#include "paint/store.h"
#include "paint/strip_paint.h"
#include "paint/strip_plan.h"
#include "paint/threads.h"

namespace {

// Up to this many threads, an image that is painted whole is asked to be
// backed by huge pages (see paint_strips).
const int64_t huge_page_threads = 4;

// The steps of a call, in order, each shared out among the threads in
// chunks: the spots are counted, then placed, in chunks of spots; the strips'
// spots are sorted in chunks of strips (after one chunk of the wide spots);
// then the strips are painted, a strip a chunk. Between counting and placing
// the calling thread works out the places (strip_make_places). A thread
// that finds no chunk left to sort goes on to paint: a strip waits only for
// the chunks that sort the spots reaching it (200,000 spots of sigma 0.5-1.5
// on 2048^2 x 3 at eight threads: 0.97 of the time of waiting for every
// chunk; 20,000 of sigma 0.3-100, 0.96-1.00).
enum phase { phase_count, phase_place, phase_sort, phase_paint };
const int phases = 4;

// One call: its plan, and the phases' chunks.
struct call {
    strip_plan plan;
    threads_chunks chunks[phases];
    // Set by the calling thread once every spot is counted: 1 when the
    // places are known and the records allocated, 2 when memory failed.
    std::atomic<int64_t> places_ready;
    // sorted[c] is set once sort chunk c is done.
    std::atomic<int64_t> sorted[strip_sort_chunks_max + 1];
};

struct worker {
    call* c;
    // Whether this is the calling thread, which makes the allocations.
    bool calling;
    strip_scratch scratch;
};

// Waits until the spots that reach strip s are sorted: the wide ones and
// those of the strips narrow spots reach s from. Every sort chunk is taken
// by then, and so ends.
void wait_sorted(call& c, int64_t s)
{
    const strip_plan& p = c.plan;
    threads_wait(&c.sorted[0], 1);
    const int64_t lowest = std::max<int64_t>(0, s - p.bins.reach.load(std::memory_order_relaxed));
    for (int64_t k = strip_sort_chunk_of(p, lowest); k <= strip_sort_chunk_of(p, s); ++k) threads_wait(&c.sorted[k], 1);
}

// Does every chunk of phase k that no other thread has taken.
void run_phase(call& c, worker& w, phase k)
{
    strip_plan& p = c.plan;
    threads_chunks& chunks = c.chunks[k];
    for (int64_t chunk; threads_chunks_take(&chunks, &chunk);) {
        switch (k) {
        case phase_count:
            strip_count_chunk(p, chunk);
            break;
        case phase_place:
            strip_place_chunk(p, chunk);
            break;
        case phase_sort:
            strip_sort_chunk(p, w.scratch.scratch, p.layout.scratch_bytes, chunk);
            c.sorted[chunk].store(1, std::memory_order_release);
            break;
        case phase_paint:
            if (p.job->n > 0) wait_sorted(c, chunk);
            strip_paint(p, &w.scratch, chunk);
            break;
        }
        threads_chunks_done(&chunks);
    }
}

void worker_main(void* arg)
{
    worker& w = *static_cast<worker*>(arg);
    call& c = *w.c;
    if (c.plan.job->n > 0) {
        run_phase(c, w, phase_count);
        if (w.calling) {
            threads_chunks_wait(&c.chunks[phase_count]);
            c.places_ready.store(strip_make_places(c.plan) ? 1 : 2);
        }
        threads_wait(&c.places_ready, 1);
        if (c.places_ready.load() == 2) return;
        run_phase(c, w, phase_place);
        threads_chunks_wait(&c.chunks[phase_place]);
        run_phase(c, w, phase_sort);
    }
    run_phase(c, w, phase_paint);
    strip_paint_end(c.plan, &w.scratch);
}

}  // namespace

strip_layout paint_strips_layout(const strip_job* job, const paint_options* options, int32_t* threads)
{
    strip_layout l = strip_layout_make(job->rows, job->cols, job->depth, job->paint_background != 0, *options,
                                       job->spots, job->n);
    const int64_t image_bytes = l.plane * l.depth * int64_t(sizeof(double));
    const int64_t work = image_bytes + threads_spots_work(job->spots, job->n, l.rows, l.cols, l.depth);
    *threads = threads_for_work(options->threads, work, l.strips);
    // Its threads known, a call may take wider strips (strip_width), where
    // the image is wider than one.
    if (l.width < l.cols)
        l = strip_layout_make(job->rows, job->cols, job->depth, job->paint_background != 0, *options, job->spots,
                              job->n, *threads);
    return l;
}

paint_status paint_strips(const strip_job* job, const paint_options* options)
{
    if (int64_t(job->rows) * job->cols <= 0 || job->depth <= 0) return paint_ok;
    call c;
    strip_plan& p = c.plan;
    int32_t threads;
    p.layout = paint_strips_layout(job, options, &threads);
    strip_layout& l = p.layout;
    const int64_t image_bytes = l.plane * l.depth * int64_t(sizeof(double));
    // The workers' scratch strips and their columns' state, in one block:
    // the memory of the spots' strips, which nothing reads once the spots are
    // placed, so that the two are never held at once (a million spots on 15
    // threads: 31 bytes a spot above the image, against 39 with a block of
    // its own). Freed and asked for again by the next call, it comes back
    // from the heap as it was, its pages in place; it is not zeroed. When it
    // cannot be had for every thread, it is asked for one; without even
    // that, the calling thread paints in place.
    const size_t per_worker = l.scratch ? strip_scratch_bytes(l) : 0;
    bool started = strip_plan_start(&p, job, per_worker * size_t(threads));
    if (!started && l.scratch && threads > 1) {
        threads = 1;
        started = strip_plan_start(&p, job, per_worker);
    }
    if (!started && l.scratch) {
        l.scratch = false;
        started = strip_plan_start(&p, job, 0);
    }
    if (!started) return paint_no_memory;
    char* block = l.scratch ? reinterpret_cast<char*>(p.bins.strips) : nullptr;
    threads_chunks_start(&c.chunks[phase_count], p.bins.spot_chunks);
    threads_chunks_start(&c.chunks[phase_place], p.bins.spot_chunks);
    threads_chunks_start(&c.chunks[phase_sort], p.bins.sort_chunks + 1);
    threads_chunks_start(&c.chunks[phase_paint], l.strips);
    c.places_ready.store(0);
    for (int64_t k = 0; k <= p.bins.sort_chunks; ++k) c.sorted[k].store(0);

    worker workers[threads_max];
    void* args[threads_max];
    for (int32_t t = 0; t < threads; ++t) {
        workers[t].c = &c;
        workers[t].calling = t == 0;
        strip_scratch_make(p, block != nullptr ? block + per_worker * size_t(t) : nullptr, &workers[t].scratch);
        args[t] = &workers[t];
    }
    // The host's result is usually fresh memory, each 4 KB page of it
    // faulted in by its first write: on one thread that took longer than
    // painting a large image (400 MB: 290 ms against 85 with huge pages).
    // Huge pages are faulted in one after another, though, while small ones
    // are faulted by all the threads at once: beyond a few threads small
    // pages are faster (15 threads: 65 ms against 85).
    if (job->paint_background && !l.cached && threads <= huge_page_threads)
        store_prefer_huge_pages(job->image, image_bytes);
    threads_run(threads, worker_main, args);
    const bool ok = c.places_ready.load() != 2;

    strip_plan_free(&p);
    return ok ? paint_ok : paint_no_memory;
}
