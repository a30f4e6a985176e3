#include "paint/paint_image.h"

#include <cmath>
#include <cstdlib>

#include "buffer/buffer.h"
#include "paint/render_spot.h"
#include "paint/render_spots.h"

#ifdef SPOT_PAINT_FAULT_INJECTION
paint_options paint_forced_options = {};
#endif

int32_t paint_depth(int32_t colour_rows)
{
    return colour_rows == 1 ? 3 : colour_rows;
}

paint_status paint_image(const paint_call* call, const paint_options* options, double* image)
{
    (void)options;
    const int32_t n = call->n;
    const int32_t r = call->colour_rows;
    const int32_t depth = paint_depth(r);
    if (n < 0 || r < 0 || call->rows < 0 || call->cols < 0) return paint_bad_call;
    if (n > 0 && (call->spots == nullptr || (r > 0 && call->colours == nullptr))) return paint_bad_call;
    const int64_t plane = int64_t(call->rows) * call->cols;
    if (plane == 0 || depth == 0) return paint_ok;
    if (image == nullptr) return paint_bad_call;

    for (int32_t k = 0; k < depth; ++k) {
        double v = k == 1 ? 1.0 : 0.0;
        if (call->bkgr != nullptr) v = call->bkgr[r == 1 ? 0 : k];
        else if (k >= 3) v = 0.0;
        double* p = image + plane * k;
        for (int64_t e = 0; e < plane; ++e) p[e] = v;
    }
    if (n == 0) return paint_ok;

    buffer bf_spots = {6, n, 1, const_cast<double*>(call->spots)};
    double* keys = spot_areas(&bf_spots);
    int32_t* order = static_cast<int32_t*>(buffer_calloc(size_t(n), sizeof(int32_t)));
    double* colour = static_cast<double*>(buffer_calloc(size_t(depth), sizeof(double)));
    if (keys == nullptr || order == nullptr || colour == nullptr) {
        free(keys);
        free(order);
        free(colour);
        return paint_no_memory;
    }
    paint_order(keys, n, order);
    buffer bf_image = {call->rows, call->cols, depth, image};
    for (int32_t k = 0; k < n; ++k) {
        const int64_t b = order[k];
        for (int32_t p = 0; p < depth; ++p) colour[p] = call->colours[int64_t(r) * b + (r == 1 ? 0 : p)];
        render_spot(&bf_image, call->spots + 6 * b, colour);
    }
    free(keys);
    free(order);
    free(colour);
    return paint_ok;
}
