// Every text a user of the module can see, each written once: the MATLAB and
// GNU Octave gateway says them on the host's console, the Python module
// raises them, so that every host says the same words for the same fault.
// Host-free. Each function writes its text, without a newline, into text
// (size bytes), always terminated; a smaller buffer gets it cut short.
#pragma once

#include <cstddef>
#include <cstdint>

// Every text below fits in this many bytes (with names of up to 16 bytes).
const size_t call_text_size = 96;

// A call's arguments in the order of the usage line, and their names, as the
// texts below and Python's keywords give them.
enum call_argument { call_mvec, call_pvec, call_rows, call_cols, call_bkgr, call_arguments };
extern const char* const call_argument_names[call_arguments];

// The usage line the MATLAB and Octave module prints after a call it
// refuses: "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])".
extern const char call_text_usage[];

// "Error: 4-5 input arguments expected.": a call with another number of
// arguments, none excepted (that one gets the usage line alone).
extern const char call_text_argument_count[];

// "spot_paint: the painter refused a checked call.": the painter's
// paint_bad_call after every check passed, which the checks rule out.
extern const char call_text_refused_call[];

// What an argument should be, in "Type mismatch: <name> should be WHAT.".
enum call_wanted {
    call_wanted_full_matrix,  // "a full matrix": the host array is sparse
    call_wanted_scalar,       // "scalar": a 1 x 1 was wanted
    call_wanted_proper_size,  // "proper size": extents no other text names
    call_wanted_numeric,      // "numeric": not numbers at all
    call_wanted_real,         // "real": complex numbers
};

// "Type mismatch: <name> should be WHAT." for wanted.
void call_text_mismatch(const char* name, call_wanted wanted, char* text, size_t size);

// "Type mismatch: <name> should be of class C.", C the host's name of the
// class wanted.
void call_text_class(const char* name, const char* class_name, char* text, size_t size);

// "Type mismatch: <name> should be ND.", N being ndims.
void call_text_ndims(const char* name, int32_t ndims, char* text, size_t size);

// "Type mismatch: <name> should be RxC." or "... RxCxD." for ndims (2 or 3)
// wanted extents, each positive.
void call_text_extents(const char* name, int32_t ndims, const int32_t* extents, char* text,
                       size_t size);

// "Error: <name> should be at most 2147483647.": an image extent larger
// than any image can have.
void call_text_extent_too_large(const char* name, char* text, size_t size);

// "buffer_new: Failed to allocate RxCxDx8 bytes.": an image no allocator may
// be asked for (buffer_storage_fits is false), or that the host cannot make.
void call_text_image_too_large(int32_t rows, int32_t cols, int32_t depth, char* text, size_t size);

// "Error: not enough memory to paint N spots.": paint_image returned
// paint_no_memory.
void call_text_no_memory(int32_t n, char* text, size_t size);
