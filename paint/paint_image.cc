/*
 * Checks a call, settles its options and describes both image and spots in one strip_job, which
 * paint_strips then paints. The gateways size their results with the same paint_depth that is used
 * here, so the planes created and the planes painted agree.
 */
#include "paint/paint_image.h"

#include "paint/paint_strips.h"

#ifdef SPOT_PAINT_FAULT_INJECTION
paint_options paint_forced_options = {};
#endif

int32_t paint_depth(int32_t colour_rows)
{
    return colour_rows == 1 ? 3 : colour_rows;
}

double paint_default_background(int64_t k)
{
    return k == 1 ? 1.0 : 0.0;
}

paint_status paint_image(const paint_call* call, const paint_options* options, double* image)
{
    const int32_t r = call->colour_rows;
    if (call->n < 0 || r < 0 || call->rows < 0 || call->cols < 0) return paint_bad_call;
    const int32_t depth = paint_depth(r);
    // An empty image succeeds before any pointer is looked at, so its arrays may be null. The
    // product is taken in 64 bits because 65536 x 65536 would overflow 32.
    if (int64_t(call->rows) * call->cols == 0 || depth == 0) return paint_ok;
    // With n of 0 the spots and colours may be null: only the background is painted.
    if (image == nullptr || (call->n > 0 && (call->spots == nullptr || call->colours == nullptr))) {
        return paint_bad_call;
    }

    paint_options o = {};
    if (options != nullptr) o = *options;
#ifdef SPOT_PAINT_FAULT_INJECTION
    if (paint_forced_options.threads != 0) o.threads = paint_forced_options.threads;
    if (paint_forced_options.strip_columns != 0) o.strip_columns = paint_forced_options.strip_columns;
    if (paint_forced_options.plain_stores != 0) o.plain_stores = paint_forced_options.plain_stores;
    if (paint_forced_options.stores != 0) o.stores = paint_forced_options.stores;
    if (paint_forced_options.cached_bytes != 0) o.cached_bytes = paint_forced_options.cached_bytes;
#endif

    // A grey call reads its one colour row, and its one background value, for
    // all three planes.
    const int64_t step = r == 1 ? 0 : 1;
    const strip_job job = {call->spots, call->n, nullptr, call->colours, r, step, 1, {call->bkgr, step},
                           image, call->rows, call->cols, depth};
    return paint_strips(&job, &o);
}
