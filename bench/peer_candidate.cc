// The painter as a candidate of the peer benchmark (candidate_paint in its
// paint_api.h): the module's own path, paint_image, with its threads
// (SPOT_PAINT_THREADS sets their number). The benchmark's colours have one
// row per plane; a one-plane image is painted by the same strip painter,
// since a one-row colour matrix means grey on three planes to paint_image.
// Its first call says, on standard error, what the painter chose for this
// machine: threads and store kernel.
#include <atomic>
#include <cstdio>

#include "paint/paint_image.h"
#include "paint/paint_strips.h"
#include "paint/store.h"
#include "paint/threads.h"

namespace {

std::atomic<bool> told(false);

void tell_choices()
{
    if (told.exchange(true)) return;
    const store_kind kind = store_choose(0);
    fprintf(stderr, "candidate: %d threads by default; stores: %s\n", int(threads_default()),
            kind == store_stream_avx ? "non-temporal AVX" : kind == store_stream_sse2 ? "non-temporal SSE2" : "plain");
}

}  // namespace

extern "C" void candidate_paint(double* img, int rows, int cols, int depth, const double* spots,
                                int n, const double* colours, const double* bkgr)
{
    tell_choices();
    if (depth == 1) {
        const strip_job job = {spots, n, nullptr, colours, 1, 1, 1, {bkgr, 1}, img, rows, cols, 1};
        const paint_options automatic = {};
        paint_strips(&job, &automatic);
        return;
    }
    const paint_call call = {spots, n, colours, depth, bkgr, rows, cols};
    paint_image(&call, nullptr, img);
}
