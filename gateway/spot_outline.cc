// The module's entry point: Bimg = spot_outline(mvec, pvec, rows, cols[,
// bkgr]). spot_paint's arguments, checks, messages and result, with each
// spot's outline painted instead of its whole set (paint_view).
#include "call/call_texts.h"
#include "gateway/gateway_call.h"
#include "mex.h"
#include "paint/paint_view.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway_stop_threads_at_exit();
    paint_call call = {};
    if (!gateway_start_paint_call(nlhs, nrhs, prhs, call_text_usage_outline, &call)) return;

    const int32_t depth = paint_depth(call.colour_rows);
    const int32_t extents[3] = {call.rows, call.cols, depth};
    mxArray* result = gateway_create_result(3, extents, mxDOUBLE_CLASS);
    if (result == nullptr) return;
    // Column-major with planes last, as the host's arrays are.
    const image_view view = {mxGetData(result), view_float64, call.rows, call.cols, depth,
                             1, int64_t(call.rows), int64_t(call.rows) * call.cols};
    const paint_view_call outline = {call.spots, call.n, call.colours, call.colour_rows, call.colour_rows,
                                     call.bkgr != nullptr ? paint_fill_given : paint_fill_default, call.bkgr,
                                     paint_outlined};
    const paint_status status = paint_view(&outline, &view, nullptr);
    if (status != paint_ok) {
        mxDestroyArray(result);
        gateway_say_no_memory(call.n);
        return;
    }
    plhs[0] = result;
}
