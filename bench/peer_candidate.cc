// The painter as a candidate of the peer benchmark (candidate_paint in its
// paint_api.h): the module's own path, paint_image, with its threads
// (SPOT_PAINT_THREADS sets their number). The benchmark's colours have one
// row per plane; a one-plane image is painted by the same strip painter,
// since a one-row colour matrix means grey on three planes to paint_image.
#include "paint/paint_image.h"
#include "paint/paint_strips.h"

extern "C" void candidate_paint(double* img, int rows, int cols, int depth, const double* spots,
                                int n, const double* colours, const double* bkgr)
{
    if (depth == 1) {
        const strip_job job = {spots, n, nullptr, colours, 1, 1, 1, {bkgr, 1}, img, rows, cols, 1};
        const paint_options automatic = {};
        paint_strips(&job, &automatic);
        return;
    }
    const paint_call call = {spots, n, colours, depth, bkgr, rows, cols};
    paint_image(&call, nullptr, img);
}
