// The module's entry point: Bimg = spot_paint(mvec, pvec, rows, cols[, bkgr]).
#include <cmath>
#include <cstdlib>

#include "buffer/buffer.h"
#include "gateway/check_arg.h"
#include "gateway/mx_to_buffer.h"
#include "mex.h"
#include "paint/render_spots.h"

namespace {

// Argument slots, in the order of the usage line.
enum { arg_mvec = 0, arg_pvec = 1, arg_rows = 2, arg_cols = 3, arg_bkgr = 4 };

void print_usage()
{
    mexPrintf("%s", "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n");
}

// Reads a validated 1 x 1 image extent, truncated toward zero. Not a number
// and negative values give 0, an empty image. Returns 0, after the message,
// when the value exceeds the largest extent an image can have.
int read_extent(const char* name, const mxArray* array, int32_t* extent)
{
    double t = std::trunc(mxGetScalar(array));
    if (!(t > 0)) {
        *extent = 0;
        return 1;
    }
    if (t > 2147483647.0) {
        mexPrintf("Error: <%s> should be at most 2147483647.\n", name);
        return 0;
    }
    *extent = int32_t(t);
    return 1;
}

// Everything a call owns besides the result; NULL where not (yet) made.
struct call_state {
    buffer* bf_mvec;
    buffer* bf_pvec;
    buffer* bf_bkgr;
    buffer* bf_rgb;
    buffer* bf_image;
    double* keys;
};

void release(call_state* s)
{
    buffer_unwrap(s->bf_mvec);
    buffer_unwrap(s->bf_pvec);
    buffer_unwrap(s->bf_bkgr);
    buffer_free(s->bf_rgb);
    buffer_unwrap(s->bf_image);
    free(s->keys);
}

// Widens a grey colour matrix into s->bf_rgb. Returns 0 when that failed.
int widen_grey(const mxArray* pvec, call_state* s)
{
    s->bf_pvec = mx_to_buffer(pvec);
    if (s->bf_pvec == nullptr) return 0;
    return pvec_to_rgb(s->bf_pvec, &s->bf_rgb);
}

// Paints the call into the freshly created, all-zero result. Returns 0 when an
// allocation failed; whatever was made is left in s for release.
int paint(mxArray* result, int nrhs, const mxArray* prhs[], int32_t n_colour_rows,
          call_state* s)
{
    s->bf_mvec = mx_to_buffer(prhs[arg_mvec]);
    s->bf_pvec = mx_to_buffer(prhs[arg_pvec]);
    s->bf_image = mx_to_buffer(result);
    if (s->bf_mvec == nullptr || s->bf_pvec == nullptr || s->bf_image == nullptr) return 0;
    const buffer* colours = s->bf_pvec;
    if (n_colour_rows == 1) {
        if (!pvec_to_rgb(s->bf_pvec, &s->bf_rgb)) return 0;
        colours = s->bf_rgb;
    }

    // The background of a grey call is grey too: one value for all three
    // planes. Without bkgr it is green in the first three planes and 0 in any
    // plane beyond, which the zeroed result already holds.
    double background[3] = {0.0, 1.0, 0.0};
    if (nrhs == 5 && n_colour_rows != 1) {
        s->bf_bkgr = mx_to_buffer(prhs[arg_bkgr]);
        if (s->bf_bkgr == nullptr) return 0;
        buffer_fill_over_zero(s->bf_image, s->bf_bkgr);
    } else {
        if (nrhs == 5) {
            double g = mxGetPr(prhs[arg_bkgr])[0];
            background[0] = background[1] = background[2] = g;
        }
        s->bf_bkgr = buffer_wrap(background, 3, 1, 1);
        const buffer* image = s->bf_image;
        buffer* head = buffer_wrap(image->data, image->rows, image->cols,
                                   image->depth < 3 ? image->depth : 3);
        const bool made = s->bf_bkgr != nullptr && head != nullptr;
        if (made) buffer_fill_over_zero(head, s->bf_bkgr);
        buffer_unwrap(head);
        if (!made) return 0;
    }

    s->keys = spot_areas(s->bf_mvec);
    if (s->keys == nullptr && s->bf_mvec->cols > 0) return 0;
    return render_spots(s->bf_image, s->bf_mvec, s->keys, colours);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 4 && nrhs != 5) {
        if (nrhs != 0) mexPrintf("Error: 4-5 input arguments expected.\n");
        print_usage();
        return;
    }

    const int32_t any = -1;
    const int32_t mvec_extents[2] = {6, any};
    if (!check_arg("mvec", prhs[arg_mvec], mxDOUBLE_CLASS, 2, mvec_extents)) {
        print_usage();
        return;
    }
    const int32_t n_spots = int32_t(mxGetDimensions(prhs[arg_mvec])[1]);

    const int32_t pvec_extents[2] = {any, n_spots};
    if (!check_arg("pvec", prhs[arg_pvec], mxDOUBLE_CLASS, 2, pvec_extents)) {
        print_usage();
        return;
    }
    const int32_t n_colour_rows = int32_t(mxGetDimensions(prhs[arg_pvec])[0]);

    const int32_t scalar[2] = {1, 1};
    int32_t rows = 0;
    int32_t cols = 0;
    if (!check_arg("rows", prhs[arg_rows], mxDOUBLE_CLASS, 2, scalar) ||
        !read_extent("rows", prhs[arg_rows], &rows)) {
        print_usage();
        return;
    }
    if (!check_arg("cols", prhs[arg_cols], mxDOUBLE_CLASS, 2, scalar) ||
        !read_extent("cols", prhs[arg_cols], &cols)) {
        print_usage();
        return;
    }
    const int32_t bkgr_extents[2] = {n_colour_rows, 1};
    if (nrhs == 5 && !check_arg("bkgr", prhs[arg_bkgr], mxDOUBLE_CLASS, 2, bkgr_extents)) {
        print_usage();
        return;
    }
    const int32_t depth = n_colour_rows == 1 ? 3 : n_colour_rows;

    call_state s = {};
    if (nlhs <= 0) {
        // Nothing to paint, but a grey matrix is widened all the same.
        if (n_colour_rows == 1) widen_grey(prhs[arg_pvec], &s);
        release(&s);
        return;
    }

    // A host computes the result's size in bytes in 64 bits; a size that
    // wraps can come back as a short array, which filling it would overrun
    // (GNU Octave does that). No machine holds such an image: it is refused
    // in the buffer layer's words, as any image that cannot be allocated.
    if (!buffer_storage_fits(rows, cols, depth)) {
        mexPrintf("buffer_new: Failed to allocate %dx%dx%dx%ld bytes.\n", rows, cols, depth,
                  long(sizeof(double)));
        return;
    }

    // The result is created before anything of the call's own is allocated:
    // a host that cannot create it leaves this frame at once, and then
    // nothing may be held.
    const mwSize dims[3] = {mwSize(rows), mwSize(cols), mwSize(depth)};
    mxArray* result = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    if (result == nullptr) return;
    int painted = paint(result, nrhs, prhs, n_colour_rows, &s);
    release(&s);
    if (!painted) {
        // An allocation of our own failed: no half-painted image is returned.
        mxDestroyArray(result);
        return;
    }
    plhs[0] = result;
}
