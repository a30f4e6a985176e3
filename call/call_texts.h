// Every text a user of the module can see, each written once: the MATLAB and
// GNU Octave gateway says them on the host's console, the Python module
// raises them, so that every host says the same words for the same fault.
// Host-free. Each function writes its text, without a newline, into text
// (size bytes), always terminated; a smaller buffer gets it cut short.
#pragma once

#include <cstddef>
#include <cstdint>

// Every text below fits in this many bytes (with names of up to 16 bytes).
const size_t call_text_size = 160;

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

// The same two texts of the module that outlines spots, which takes
// spot_paint's arguments: "Usage: <Bimg>=spot_outline(<mvec>,<pvec>,<rows>,
// <cols>[,<bkgr>])" (and call_text_argument_count), and of the module that
// paints labels: "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)" and
// "Error: 3 input arguments expected.".
extern const char call_text_usage_outline[];
extern const char call_text_usage_labels[];
extern const char call_text_argument_count_labels[];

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
    // What Python's image arguments and keywords should be.
    call_wanted_array,        // "a NumPy array"
    call_wanted_image_dtype,  // "of dtype float64, float32, uint8, uint16, int32 or bool"
    call_wanted_writeable,    // "writeable": a read-only array
    call_wanted_aligned,      // "aligned": elements off their type's alignment
    call_wanted_image_ndims,  // "2D or 3D"
    call_wanted_order,        // "'C' or 'F'"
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

// "Type mismatch: <name> should be 1xN or DxN.": colours for an image of
// depth planes (at least 2) and n spots; "... should be 1xN." for one plane.
void call_text_colour_rows(const char* name, int32_t depth, int32_t n, char* text, size_t size);

// "Type mismatch: <name> should hold whole numbers from LO to HI for TYPE,
// not V." for an integer type, "... should hold 0 or 1 for bool, not V." for
// bool: a value an image of that type cannot hold. V is written as briefly
// as it reads back exactly ("300", "0.5", "nan", "-inf").
void call_text_misfit(const char* name, double value, const char* type_name, double lo, double hi,
                      char* text, size_t size);

// "buffer_new: Failed to allocate RxCxDxB bytes." (or "RxCxB bytes." when
// ndims is 2): an array of elements of B bytes that no allocator may be
// asked for.
void call_text_array_too_large(int32_t ndims, const int32_t* extents, int32_t element_bytes, char* text,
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
