#include "gateway/check_arg.h"

#include "call/call_args.h"

namespace {

// The most dimensions a call checks (see check_arg).
const int32_t max_ndims = 3;

const char* class_text(int class_id)
{
    switch (class_id) {
    case mxDOUBLE_CLASS:
        return "double";
    case mxINT32_CLASS:
        return "int";
    case mxUINT8_CLASS:
        return "uint8";
    default:
        return "other";
    }
}

}  // namespace

int check_arg(call_argument which, const mxArray* array, int class_id, int32_t ndims,
              const int32_t* extents)
{
    const char* name = call_argument_names[which];
    const mwSize* dims = mxGetDimensions(array);
    int result = 1;
    char text[call_text_size];
    if (mxGetClassID(array) != class_id) {
        call_text_class(name, class_text(class_id), text, sizeof text);
        mexPrintf("%s\n", text);
        result = 0;
    }
    // A sparse array keeps only its non-zeros: it cannot be read as a full one.
    if (mxIsSparse(array)) {
        call_text_mismatch(name, call_wanted_full_matrix, text, sizeof text);
        mexPrintf("%s\n", text);
        result = 0;
    }
    if (!call_args_check_ndims(name, int64_t(mxGetNumberOfDimensions(array)), ndims, text,
                               sizeof text)) {
        mexPrintf("%s\n", text);
        return 0;
    }
    if (result == 0) return 0;

    // mwSize is signed on some hosts and unsigned on others; an unsigned
    // extent beyond int64_t reads as negative here, and fails as any extent
    // beyond 32 bits does.
    int64_t actual[max_ndims];
    for (int32_t k = 0; k < ndims; ++k) actual[k] = int64_t(dims[k]);
    if (call_args_check_extents(name, ndims, actual, extents, text, sizeof text)) return 1;
    mexPrintf("%s\n", text);
    return 0;
}
