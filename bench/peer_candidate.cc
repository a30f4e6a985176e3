// The painter as a candidate of the peer benchmark (candidate_paint in its
// paint_api.h): the module's own path, paint_image, with its threads
// (SPOT_PAINT_THREADS sets their number). The benchmark's colours have one
// row per plane; a one-plane image is painted by the same strip painter,
// since a one-row colour matrix means grey on three planes to paint_image.
// Its first call says, on standard error, what the painter chose for this
// machine: threads, the caches the machine reports and the store kernel.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "paint/paint_image.h"
#include "paint/paint_strips.h"
#include "paint/spot_form.h"
#include "paint/store.h"
#include "paint/strip_plan.h"
#include "paint/threads.h"

namespace {

std::atomic<bool> told(false);

void tell_choices()
{
    if (told.exchange(true)) return;
    long l1 = -1, l2 = -1, l3 = -1;
#if defined(__linux__) && defined(_SC_LEVEL1_DCACHE_SIZE)
    l1 = sysconf(_SC_LEVEL1_DCACHE_SIZE);
    l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
    fprintf(stderr,
            "candidate: %d threads by default; caches: L1d %ld KB, L2 %ld KB, L3 %ld KB; stores: %s; short spots: %s; "
            "column vectors: %s\n",
            int(threads_default()), l1 >> 10, l2 >> 10, l3 >> 10, store_kind_name(store_choose(0)),
            strip_masked_offered() ? "AVX-512 masked stores" : "portable stores", spot_column_vectors());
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
