// The module's entry point: Bimg = spot_paint(mvec, pvec, rows, cols[, bkgr]).
// It checks the arguments, creates the result and hands everything else to
// paint_image; what went wrong it says on the host console.
#include "call/call_texts.h"
#include "gateway/gateway_call.h"
#include "mex.h"
#include "paint/paint_image.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway_stop_threads_at_exit();
    paint_call call = {};
    if (!gateway_start_paint_call(nlhs, nrhs, prhs, call_text_usage, &call)) return;

    // Every element is painted, so the result need not be zeroed first. It is
    // created before the painter allocates anything: a host that cannot
    // create it leaves this frame at once, and then nothing may be held.
    const int32_t extents[3] = {call.rows, call.cols, paint_depth(call.colour_rows)};
    mxArray* result = gateway_create_result(3, extents, mxDOUBLE_CLASS);
    if (result == nullptr) return;
    const paint_status status = paint_image(&call, nullptr, mxGetPr(result));
    if (status != paint_ok) {
        // No half-painted image is returned.
        mxDestroyArray(result);
        gateway_say_no_memory(call.n);
        return;
    }
    plhs[0] = result;
}
