// The module's entry point: Bimg = spot_paint(mvec, pvec, rows, cols[, bkgr]).
// It checks the arguments, creates the result and hands everything else to
// paint_image; what went wrong it says on the host console.
#include <type_traits>

#include "buffer/buffer.h"
#include "gateway/check_arg.h"
#include "mex.h"
#include "call/call_args.h"
#include "paint/paint_image.h"
#include "paint/threads.h"

namespace {

void print_usage()
{
    mexPrintf("%s\n", call_text_usage);
}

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

// Checks the arguments in the order of the usage line, stopping at the first
// that fails (after its message), and fills call from them. Returns 1 when
// every argument passes.
int read_arguments(int nrhs, const mxArray* prhs[], paint_call* call)
{
    const int32_t any = -1;
    const int32_t mvec_extents[2] = {6, any};
    if (!check_arg(call_mvec, prhs[call_mvec], mxDOUBLE_CLASS, 2, mvec_extents)) return 0;
    call->spots = mxGetPr(prhs[call_mvec]);
    call->n = int32_t(mxGetDimensions(prhs[call_mvec])[1]);

    const int32_t pvec_extents[2] = {any, call->n};
    if (!check_arg(call_pvec, prhs[call_pvec], mxDOUBLE_CLASS, 2, pvec_extents)) return 0;
    call->colours = mxGetPr(prhs[call_pvec]);
    call->colour_rows = int32_t(mxGetDimensions(prhs[call_pvec])[0]);

    const int32_t scalar[2] = {1, 1};
    if (!check_arg(call_rows, prhs[call_rows], mxDOUBLE_CLASS, 2, scalar) ||
        !read_extent(call_rows, prhs[call_rows], &call->rows)) {
        return 0;
    }
    if (!check_arg(call_cols, prhs[call_cols], mxDOUBLE_CLASS, 2, scalar) ||
        !read_extent(call_cols, prhs[call_cols], &call->cols)) {
        return 0;
    }
    call->bkgr = nullptr;
    if (nrhs == 5) {
        const int32_t bkgr_extents[2] = {call->colour_rows, 1};
        if (!check_arg(call_bkgr, prhs[call_bkgr], mxDOUBLE_CLASS, 2, bkgr_extents)) return 0;
        call->bkgr = mxGetPr(prhs[call_bkgr]);
    }
    return 1;
}

// Creates the rows x cols x depth double result with its elements unset.
// MATLAB and GNU Octave declare the creation call with different extent
// types; the one it takes is read off its own signature.
template <typename Count, typename Extent>
mxArray* create_result(mxArray* (*create)(Count, Extent*, mxClassID, mxComplexity),
                       const int32_t* extents)
{
    typename std::remove_const<Extent>::type dims[3] = {};
    for (int k = 0; k < 3; ++k) dims[k] = extents[k];
    return create(3, dims, mxDOUBLE_CLASS, mxREAL);
}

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

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // Registered at every call: a host keeps it with the function object it
    // calls, which may be made anew while the library stays loaded.
    mexAtExit(&stop_threads_before_unload);
    if (nrhs != 4 && nrhs != 5) {
        if (nrhs != 0) mexPrintf("%s\n", call_text_argument_count);
        print_usage();
        return;
    }
    paint_call call = {};
    if (!read_arguments(nrhs, prhs, &call)) {
        print_usage();
        return;
    }
    // Without an output there is nothing to paint.
    if (nlhs <= 0) return;

    // A host computes the result's size in bytes in 64 bits; a size that
    // wraps can come back as a short array, which painting it would overrun
    // (GNU Octave does that). No machine holds such an image: it is refused
    // in the buffer layer's words, as any image that cannot be allocated.
    const int32_t depth = paint_depth(call.colour_rows);
    if (!buffer_storage_fits(call.rows, call.cols, depth)) {
        char text[call_text_size];
        call_text_image_too_large(call.rows, call.cols, depth, text, sizeof text);
        mexPrintf("%s\n", text);
        return;
    }

    // Every element is painted, so the result need not be zeroed first. It is
    // created before the painter allocates anything: a host that cannot
    // create it leaves this frame at once, and then nothing may be held.
    const int32_t extents[3] = {call.rows, call.cols, depth};
    mxArray* result = create_result(&mxCreateUninitNumericArray, extents);
    if (result == nullptr) return;
    const paint_status status = paint_image(&call, nullptr, mxGetPr(result));
    if (status != paint_ok) {
        // No half-painted image is returned.
        mxDestroyArray(result);
        char text[call_text_size];
        call_text_no_memory(call.n, text, sizeof text);
        mexPrintf("%s\n", text);
        return;
    }
    plhs[0] = result;
}
