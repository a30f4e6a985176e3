// A stand-in for the host's MEX interface, written for the tests from the
// hosts' published documentation: only the types and functions the gateway
// uses. The size type follows the host flavour being imitated:
// SPOT_PAINT_STANDIN_MWSIZE is int64_t for GNU Octave, size_t for MATLAB's
// default API and int for MATLAB's -compatibleArrayDims API.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SPOT_PAINT_STANDIN_MWSIZE
#define SPOT_PAINT_STANDIN_MWSIZE int64_t
#endif

typedef SPOT_PAINT_STANDIN_MWSIZE mwSize;
typedef SPOT_PAINT_STANDIN_MWSIZE mwIndex;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

struct mxArray;

extern "C" {
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

int mexPrintf(const char* format, ...);
mxClassID mxGetClassID(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
bool mxIsSparse(const mxArray* array);
double* mxGetPr(const mxArray* array);
void* mxGetData(const mxArray* array);
double mxGetScalar(const mxArray* array);
mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                              mxComplexity complexity);
// Its elements are left unset. MATLAB declares it with size_t extents
// whatever mwSize is, GNU Octave with mwSize ones: both are imitated.
#ifdef SPOT_PAINT_STANDIN_OCTAVE
mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                                    mxComplexity complexity);
#else
mxArray* mxCreateUninitNumericArray(size_t ndims, size_t* dims, mxClassID class_id,
                                    mxComplexity complexity);
#endif
void mxDestroyArray(mxArray* array);
// Keeps f, to be called when the host unloads the module (standin_unload).
int mexAtExit(void (*f)(void));
}
