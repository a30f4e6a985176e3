/*
 * Holds the fixed texts and formats the variable ones with snprintf, which keeps each write within
 * the caller's size. Texts saying what an argument should be are built in two steps: a function
 * picks or formats the words after "should be", and should_be sets them in the shared frame. Texts
 * of another shape go straight into the caller's buffer. Nothing is allocated or kept between
 * calls.
 */
#include "call/call_texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Indexed by call_argument, so the order must follow that enum.
const char* const call_argument_names[call_arguments] = {"mvec", "pvec", "rows", "cols", "bkgr"};

const char call_text_usage[] = "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])";

const char call_text_argument_count[] = "Error: 4-5 input arguments expected.";

const char call_text_usage_outline[] = "Usage: <Bimg>=spot_outline(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])";

const char call_text_usage_labels[] = "Usage: <L>=spot_labels(<mvec>,<rows>,<cols>)";

const char call_text_argument_count_labels[] = "Error: 3 input arguments expected.";

const char call_text_refused_call[] = "spot_paint: the painter refused a checked call.";

namespace {

// Every mismatch is said in this one frame.
void should_be(const char* name, const char* what, char* text, size_t size)
{
    // Neither name nor what may lie inside text, as snprintf is undefined for overlapping buffers.
    snprintf(text, size, "Type mismatch: <%s> should be %s.", name, what);
}

}  // namespace

void call_text_mismatch(const char* name, call_wanted wanted, char* text, size_t size)
{
    const char* what = "proper size";
    // Without a default label, compiler warnings can reveal a call_wanted value that has no words
    // here; it would be said as "proper size".
    switch (wanted) {
    case call_wanted_full_matrix:
        what = "a full matrix";
        break;
    case call_wanted_scalar:
        what = "scalar";
        break;
    case call_wanted_proper_size:
        break;
    case call_wanted_numeric:
        what = "numeric";
        break;
    case call_wanted_real:
        what = "real";
        break;
    case call_wanted_array:
        what = "a NumPy array";
        break;
    case call_wanted_image_dtype:
        what = "of dtype float64, float32, uint8, uint16, int32 or bool";
        break;
    case call_wanted_writeable:
        what = "writeable";
        break;
    case call_wanted_aligned:
        what = "aligned";
        break;
    case call_wanted_image_ndims:
        what = "2D or 3D";
        break;
    case call_wanted_order:
        what = "'C' or 'F'";
        break;
    }
    should_be(name, what, text, size);
}

void call_text_class(const char* name, const char* class_name, char* text, size_t size)
{
    char what[call_text_size];
    snprintf(what, sizeof what, "of class %s", class_name);
    should_be(name, what, text, size);
}

void call_text_ndims(const char* name, int32_t ndims, char* text, size_t size)
{
    char what[call_text_size];
    snprintf(what, sizeof what, "%dD", int(ndims));
    should_be(name, what, text, size);
}

void call_text_extents(const char* name, int32_t ndims, const int32_t* extents, char* text,
                       size_t size)
{
    char what[call_text_size];
    // Any ndims other than 2 is taken as 3, so extents must then hold three values.
    if (ndims == 2) snprintf(what, sizeof what, "%dx%d", int(extents[0]), int(extents[1]));
    else snprintf(what, sizeof what, "%dx%dx%d", int(extents[0]), int(extents[1]), int(extents[2]));
    should_be(name, what, text, size);
}

void call_text_colour_rows(const char* name, int32_t depth, int32_t n, char* text, size_t size)
{
    char what[call_text_size];
    // For one plane both forms would read the same, so it is given once; depth 3 and n 5 give "1x5
    // or 3x5".
    if (depth == 1) snprintf(what, sizeof what, "1x%d", int(n));
    else snprintf(what, sizeof what, "1x%d or %dx%d", int(n), int(depth), int(n));
    should_be(name, what, text, size);
}

void call_text_misfit(const char* name, double value, const char* type_name, double lo, double hi,
                      char* text, size_t size)
{
    // The shortest of the usual widths that reads back as the value.
    char number[40];
    // Spelled by hand because printf may write a NaN with a sign, as "-nan".
    if (std::isnan(value)) {
        snprintf(number, sizeof number, "nan");
    } else if (std::isinf(value)) {
        snprintf(number, sizeof number, "%s", value < 0 ? "-inf" : "inf");
    } else {
        // 17 significant digits identify any finite double, so the loop ends with an exact text.
        // 0.1 stops at 15, while 0.1 + 0.2 needs 17 and gives 0.30000000000000004; %g drops
        // trailing zeros, so 300 stays "300".
        for (int digits = 15; digits <= 17; ++digits) {
            snprintf(number, sizeof number, "%.*g", digits, value);
            if (std::strtod(number, nullptr) == value) break;
        }
    }
    // The bounds alone choose the sentence; type_name is only printed.
    if (lo == 0 && hi == 1) {
        snprintf(text, size, "Type mismatch: <%s> should hold 0 or 1 for %s, not %s.", name, type_name, number);
    } else {
        // %.0f writes the bounds as plain whole numbers, such as -2147483648, without an exponent.
        snprintf(text, size, "Type mismatch: <%s> should hold whole numbers from %.0f to %.0f for %s, not %s.",
                 name, lo, hi, type_name, number);
    }
}

void call_text_array_too_large(int32_t ndims, const int32_t* extents, int32_t element_bytes, char* text,
                               size_t size)
{
    // The factors are printed, never their product, so sizes that would overflow can still be
    // said: 2 x 3 elements of 8 bytes read "2x3x8 bytes".
    if (ndims == 2) {
        snprintf(text, size, "buffer_new: Failed to allocate %dx%dx%d bytes.", int(extents[0]), int(extents[1]),
                 int(element_bytes));
    } else {
        snprintf(text, size, "buffer_new: Failed to allocate %dx%dx%dx%d bytes.", int(extents[0]),
                 int(extents[1]), int(extents[2]), int(element_bytes));
    }
}

void call_text_extent_too_large(const char* name, char* text, size_t size)
{
    snprintf(text, size, "Error: <%s> should be at most 2147483647.", name);
}

void call_text_image_too_large(int32_t rows, int32_t cols, int32_t depth, char* text, size_t size)
{
    // Keep this wording equal to the three-extent form in call_text_array_too_large, which gives
    // the same text for 8-byte elements.
    snprintf(text, size, "buffer_new: Failed to allocate %dx%dx%dx%d bytes.", int(rows), int(cols),
             int(depth), int(sizeof(double)));
}

void call_text_no_memory(int32_t n, char* text, size_t size)
{
    snprintf(text, size, "Error: not enough memory to paint %d spots.", int(n));
}
