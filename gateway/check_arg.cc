#include "gateway/check_arg.h"

#include <cstdio>

namespace {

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

// Whether a host extent fits a buffer extent. mwSize is signed on some hosts
// and unsigned on others; a negative extent never occurs, so the unsigned view
// tells both.
bool extent_fits(mwSize extent)
{
    return uint64_t(extent) <= uint64_t(INT32_MAX);
}

}  // namespace

int check_arg(const char* name, const mxArray* array, int class_id, int32_t ndims,
              const int32_t* extents)
{
    const mwSize* dims = mxGetDimensions(array);
    int result = 1;
    if (mxGetClassID(array) != class_id) {
        mexPrintf("Type mismatch: <%s> should be of class %s.\n", name, class_text(class_id));
        result = 0;
    }
    // A sparse array keeps only its non-zeros: it cannot be read as a full one.
    if (mxIsSparse(array)) {
        mexPrintf("Type mismatch: <%s> should be a full matrix.\n", name);
        result = 0;
    }
    if (uint64_t(mxGetNumberOfDimensions(array)) != uint64_t(ndims)) {
        mexPrintf("Type mismatch: <%s> should be %dD.\n", name, int(ndims));
        return 0;
    }
    if (result == 0) return 0;

    for (int32_t k = 0; k < ndims; ++k) {
        if (!extent_fits(dims[k])) result = 0;
        else if (extents[k] != -1 && int64_t(dims[k]) != extents[k]) result = 0;
    }
    if (result == 1) return 1;

    char text[64];
    snprintf(text, sizeof text, "%s", "proper size");
    if (ndims == 2) {
        if (extents[0] == 1 && extents[1] == 1) {
            snprintf(text, sizeof text, "%s", "scalar");
        } else if (extents[0] > 0 && extents[1] > 0) {
            snprintf(text, sizeof text, "%dx%d", int(extents[0]), int(extents[1]));
        }
    } else if (ndims == 3 && extents[0] > 0 && extents[1] > 0 && extents[2] > 0) {
        snprintf(text, sizeof text, "%dx%dx%d", int(extents[0]), int(extents[1]), int(extents[2]));
    }
    mexPrintf("Type mismatch: <%s> should be %s.\n", name, text);
    return 0;
}
