#include "gateway/gateway_call.h"

#include <type_traits>

#include "buffer/buffer.h"
#include "call/call_args.h"
#include "gateway/check_arg.h"
#include "paint/threads.h"

namespace {

// Reads a validated 1 x 1 image extent (see call_args_read_extent). Returns
// 0, after the message, when the value exceeds the largest extent an image
// can have.
int read_extent(call_argument which, const mxArray* array, int32_t* extent)
{
    char text[call_text_size];
    if (call_args_read_extent(call_argument_names[which], mxGetScalar(array), extent, text, sizeof text)) return 1;
    mexPrintf("%s\n", text);
    return 0;
}

int read_spots(const mxArray* mvec, paint_call* call)
{
    const int32_t any = -1;
    const int32_t mvec_extents[2] = {6, any};
    if (!check_arg(call_mvec, mvec, mxDOUBLE_CLASS, 2, mvec_extents)) return 0;
    call->spots = mxGetPr(mvec);
    call->n = int32_t(mxGetDimensions(mvec)[1]);
    return 1;
}

int read_size(const mxArray* rows, const mxArray* cols, paint_call* call)
{
    const int32_t scalar[2] = {1, 1};
    return check_arg(call_rows, rows, mxDOUBLE_CLASS, 2, scalar) && read_extent(call_rows, rows, &call->rows) &&
           check_arg(call_cols, cols, mxDOUBLE_CLASS, 2, scalar) && read_extent(call_cols, cols, &call->cols);
}

// MATLAB and GNU Octave declare the creation call with different extent
// types; the one it takes is read off its own signature.
template <typename Count, typename Extent>
mxArray* create(mxArray* (*make)(Count, Extent*, mxClassID, mxComplexity), int32_t ndims, const int32_t* extents,
                mxClassID class_id)
{
    typename std::remove_const<Extent>::type dims[3] = {};
    for (int k = 0; k < ndims; ++k) dims[k] = extents[k];
    return make(ndims, dims, class_id, mxREAL);
}

}  // namespace

int gateway_read_paint_call(int nrhs, const mxArray* prhs[], paint_call* call)
{
    if (!read_spots(prhs[call_mvec], call)) return 0;

    const int32_t any = -1;
    const int32_t pvec_extents[2] = {any, call->n};
    if (!check_arg(call_pvec, prhs[call_pvec], mxDOUBLE_CLASS, 2, pvec_extents)) return 0;
    call->colours = mxGetPr(prhs[call_pvec]);
    call->colour_rows = int32_t(mxGetDimensions(prhs[call_pvec])[0]);

    if (!read_size(prhs[call_rows], prhs[call_cols], call)) return 0;
    call->bkgr = nullptr;
    if (nrhs == 5) {
        const int32_t bkgr_extents[2] = {call->colour_rows, 1};
        if (!check_arg(call_bkgr, prhs[call_bkgr], mxDOUBLE_CLASS, 2, bkgr_extents)) return 0;
        call->bkgr = mxGetPr(prhs[call_bkgr]);
    }
    return 1;
}

int gateway_read_labels_call(const mxArray* prhs[], paint_call* call)
{
    return read_spots(prhs[0], call) && read_size(prhs[1], prhs[2], call);
}

mxArray* gateway_create_result(int32_t ndims, const int32_t* extents, mxClassID class_id)
{
    return create(&mxCreateUninitNumericArray, ndims, extents, class_id);
}

int gateway_image_fits(const paint_call* call)
{
    const int32_t depth = paint_depth(call->colour_rows);
    if (buffer_storage_fits(call->rows, call->cols, depth)) return 1;
    char text[call_text_size];
    call_text_image_too_large(call->rows, call->cols, depth, text, sizeof text);
    mexPrintf("%s\n", text);
    return 0;
}

void gateway_say_no_memory(int32_t n)
{
    char text[call_text_size];
    call_text_no_memory(n, text, sizeof text);
    mexPrintf("%s\n", text);
}

int gateway_start_paint_call(int nlhs, int nrhs, const mxArray* prhs[], const char* usage, paint_call* call)
{
    if (nrhs != 4 && nrhs != 5) {
        if (nrhs != 0) mexPrintf("%s\n", call_text_argument_count);
        mexPrintf("%s\n", usage);
        return 0;
    }
    if (!gateway_read_paint_call(nrhs, prhs, call)) {
        mexPrintf("%s\n", usage);
        return 0;
    }
    // Without an output there is nothing to paint.
    return nlhs > 0 && gateway_image_fits(call);
}

namespace {

// The painter keeps its worker threads parked between calls, running this
// library's code; the host unloads the library on clear (GNU Octave on clear
// NAME, clear all and clear functions, MATLAB on clear mex too) and at exit,
// calling this first: the workers end and are joined while their code is
// still there.
void stop_threads_before_unload()
{
    threads_stop();
}

}  // namespace

void gateway_stop_threads_at_exit()
{
    mexAtExit(&stop_threads_before_unload);
}
