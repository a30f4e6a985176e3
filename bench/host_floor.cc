// B = spot_paint_floor(rows, cols, depth): creates and returns a double array
// of that size, left uninitialised as spot_paint creates its result, and
// nothing else. What the host charges for that is the floor under any module
// that returns such an image.
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 3 || nlhs < 1) return;
    const mwSize dims[3] = {mwSize(mxGetScalar(prhs[0])), mwSize(mxGetScalar(prhs[1])),
                            mwSize(mxGetScalar(prhs[2]))};
    plhs[0] = mxCreateUninitNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}
