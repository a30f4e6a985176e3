/*
 * Imitates the host's array and console calls in memory, so that a module can be run and inspected
 * without the real host. Arrays are built by one routine, reached directly for test arguments and
 * through the creation calls for the module's own arrays; only the latter can be made to fail.
 * File-level state holds the captured console text, the live array count, the creation failure
 * settings and the exit handler. It lasts from one call to the next, so a test that changes a
 * setting has to restore it.
 */
#include "standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

struct mxArray {
    mxClassID class_id;
    std::vector<mwSize> dims;
    bool sparse;
    bool complex;
    // Raw element bytes, eight-byte aligned; empty when only described.
    std::vector<double> real;
    // Sized like the real part for a complex array that has storage, otherwise empty.
    std::vector<double> imag;
};

namespace {

std::string console;
// Raised by make and lowered by standin_destroy; the harness compares it around a call to find
// leaks.
int live = 0;
bool fail_next_creation = false;
int64_t creation_limit = INT64_MAX;
// There is a single slot, so a later registration replaces an earlier one.
void (*at_exit)(void) = nullptr;

size_t element_size(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
        return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
        return 4;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
        return 2;
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
        return 1;
    default:
        return 8;
    }
}

// Builds an array and counts it as live. When the elements exceed max_elements, or their number
// overflows, only class and extents are kept and mxGetPr gives null, so tests can describe huge
// arrays without the memory.
mxArray* make(mxClassID id, const std::vector<int64_t>& dims, bool sparse, bool complex,
              int64_t max_elements, double fill = 0.0)
{
    mxArray* a = new mxArray{id, {}, sparse, complex, {}, {}};
    // Hosts report at least two dimensions.
    std::vector<int64_t> d = dims;
    while (d.size() < 2) d.push_back(1);
    int64_t count = 1;
    bool overflow = false;
    for (int64_t e : d) {
        a->dims.push_back(mwSize(e));
        // Testing for zero first also keeps the division below from dividing by it. Once count is
        // 0 it stays 0.
        if (e <= 0) count = 0;
        else if (count > INT64_MAX / e) overflow = true;
        else count *= e;
    }
    // No elements at all, however large the other extents.
    if (count == 0) overflow = false;
    // A sparse array gets storage for one element at most, whatever its extents.
    if (sparse) count = count > 0 ? 1 : 0;
    if (!overflow && count <= max_elements) {
        // Rounds bytes up to whole doubles: five int32 elements take 20 bytes, so (20 + 7) / 8 = 3
        // words.
        size_t words = (size_t(count) * element_size(id) + 7) / 8;
        a->real.assign(words, fill);
        if (complex) a->imag.assign(words, fill);
    }
    ++live;
    return a;
}

// A result array as both creation calls make it, its elements set to fill.
template <typename Size>
mxArray* create(mwSize ndims, const Size* dims, mxClassID class_id, mxComplexity complexity,
                double fill)
{
    if (fail_next_creation) {
        // Cleared before throwing, so one request fails one creation and the next succeeds.
        fail_next_creation = false;
        throw standin_host_error{};
    }
    std::vector<int64_t> d;
    int64_t count = 1;
    bool too_many = false;
    for (mwSize k = 0; k < ndims; ++k) {
        d.push_back(int64_t(dims[k]));
        // Dividing the limit avoids overflow in the product. With a limit of 100, extents 20x6 are
        // refused because 20 > 100 / 6 = 16.
        if (d.back() != 0 && count > creation_limit / d.back()) too_many = true;
        else count *= d.back();
    }
    // A zero extent makes count 0, so an empty array is allowed however large its other extents.
    // The throw comes before make, leaving the live count unchanged.
    if (too_many && count != 0) throw standin_host_error{};
    // Trailing singleton dimensions beyond the second are dropped, as hosts do.
    while (d.size() > 2 && d.back() == 1) d.pop_back();
    return make(class_id, d, false, complexity == mxCOMPLEX, INT64_MAX, fill);
}

double unset_element()
{
    const uint64_t bits = standin_unset_bits();
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

mxArray* standin_array(mxClassID class_id, const std::vector<int64_t>& dims, bool sparse,
                       bool complex, int64_t max_elements)
{
    return make(class_id, dims, sparse, complex, max_elements);
}

mxArray* standin_double(const std::vector<int64_t>& dims, const std::vector<double>& values)
{
    // Above 2^26 elements the array is only described; the loop's bound on real.size() then drops
    // the values.
    mxArray* a = make(mxDOUBLE_CLASS, dims, false, false, int64_t(1) << 26);
    for (size_t e = 0; e < values.size() && e < a->real.size(); ++e) a->real[e] = values[e];
    return a;
}

mxArray* standin_scalar(double value)
{
    return standin_double({1, 1}, {value});
}

// Copies the real part's storage words, not converted elements: for classes narrower than eight
// bytes, one double spans several elements. That is enough for a bitwise before-and-after
// comparison.
std::vector<double> standin_values(const mxArray* array)
{
    return array->real;
}

std::vector<int64_t> standin_dims(const mxArray* array)
{
    return std::vector<int64_t>(array->dims.begin(), array->dims.end());
}

bool standin_is_complex(const mxArray* array)
{
    return array->complex;
}

// Lets a test spot elements that were never written. Compare the bits, since a NaN is unequal even
// to itself.
uint64_t standin_unset_bits()
{
    return 0x7ff4dead0000beefull;
}

void standin_destroy(mxArray* array)
{
    // Null is accepted, so the harness can pass on the result of a call that returned none.
    if (array == nullptr) return;
    --live;
    delete array;
}

int standin_live_arrays()
{
    return live;
}

std::string standin_take_output()
{
    std::string out;
    out.swap(console);
    return out;
}

void standin_fail_creation(bool fail)
{
    fail_next_creation = fail;
}

// The limit counts elements, not bytes, and stays in force until it is set again.
void standin_limit_creation(int64_t max_elements)
{
    creation_limit = max_elements;
}

bool standin_unload()
{
    void (*f)(void) = at_exit;
    // Emptied before the call, so a handler runs once per registration, and one registered during
    // f is kept for the next unload.
    at_exit = nullptr;
    if (f == nullptr) return false;
    f();
    return true;
}

extern "C" {

int mexAtExit(void (*f)(void))
{
    at_exit = f;
    return 0;
}

int mexPrintf(const char* format, ...)
{
    // One call adds at most 4095 characters to the console, while the return value is the full
    // formatted length.
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    console += text;
    return n;
}

mxClassID mxGetClassID(const mxArray* array)
{
    return array->class_id;
}

const mwSize* mxGetDimensions(const mxArray* array)
{
    return array->dims.data();
}

mwSize mxGetNumberOfDimensions(const mxArray* array)
{
    return mwSize(array->dims.size());
}

bool mxIsSparse(const mxArray* array)
{
    return array->sparse;
}

double* mxGetPr(const mxArray* array)
{
    // Null means an empty array or one that is only described. The cast is needed because the
    // interface hands out writable data from a const array.
    return array->real.empty() ? nullptr : const_cast<double*>(array->real.data());
}

void* mxGetData(const mxArray* array)
{
    return mxGetPr(array);
}

double mxGetScalar(const mxArray* array)
{
    return array->real.empty() ? 0.0 : array->real[0];
}

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                              mxComplexity complexity)
{
    return create(ndims, dims, class_id, complexity, 0.0);
}

#ifdef SPOT_PAINT_STANDIN_OCTAVE
// Follows the same failure and limit rules as mxCreateNumericArray, differing only in the fill.
// The extents' type varies between the two declarations, hence the template parameter of create.
mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims, mxClassID class_id,
                                    mxComplexity complexity)
#else
mxArray* mxCreateUninitNumericArray(size_t ndims, size_t* dims, mxClassID class_id,
                                    mxComplexity complexity)
#endif
{
    // Left unset means anything: a signalling NaN that no painter writes.
    return create(mwSize(ndims), dims, class_id, complexity, unset_element());
}

// Lowers the same live count, so temporaries a module destroys itself do not show up as leaks.
void mxDestroyArray(mxArray* array)
{
    standin_destroy(array);
}
}
