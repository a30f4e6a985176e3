// The module's entry point: L = spot_labels(mvec, rows, cols). It checks
// spot_paint's arguments of those names with the same rules and messages,
// creates a rows x cols int32 result and paints, at each pixel, 1 + the
// index of the spot on top there (0 where none), in spot_paint's paint
// order (paint_view).
#include "buffer/buffer.h"
#include "call/call_texts.h"
#include "gateway/gateway_call.h"
#include "mex.h"
#include "paint/paint_view.h"

namespace {

void print_usage()
{
    mexPrintf("%s\n", call_text_usage_labels);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    gateway_stop_threads_at_exit();
    if (nrhs != 3) {
        if (nrhs != 0) mexPrintf("%s\n", call_text_argument_count_labels);
        print_usage();
        return;
    }
    paint_call call = {};
    if (!gateway_read_labels_call(prhs, &call)) {
        print_usage();
        return;
    }
    if (nlhs <= 0) return;

    const int32_t extents[2] = {call.rows, call.cols};
    if (!buffer_elements_fit(call.rows, call.cols, 1, sizeof(int32_t))) {
        char text[call_text_size];
        call_text_array_too_large(2, extents, sizeof(int32_t), text, sizeof text);
        mexPrintf("%s\n", text);
        return;
    }
    mxArray* result = gateway_create_result(2, extents, mxINT32_CLASS);
    if (result == nullptr) return;
    const image_view view = {mxGetData(result), view_int32, call.rows, call.cols, 1, 1, int64_t(call.rows), 0};
    const double none = 0;
    const paint_view_call labels = {call.spots, call.n, nullptr, 1, 0, paint_fill_given, &none, paint_filled};
    const paint_status status = paint_view(&labels, &view, nullptr);
    if (status != paint_ok) {
        mxDestroyArray(result);
        gateway_say_no_memory(call.n);
        return;
    }
    plhs[0] = result;
}
