// libFuzzer target: its bytes become one call of mexFunction through the
// stand-in host. Any argument count, output count, class, dimension count,
// extent and value; now and then an allocation of the call made to fail.
// Besides the sanitizers' own checks it traps when the call prints anything
// but the module's messages, returns a result it should not (or none when it
// should), changes an argument, leaves an array behind, or paints an image
// that differs from the literal per-pixel painter's.
//
// Input layout, every byte optional (a missing byte reads as 0):
//   nrhs % 8, nlhs % 3, fault (0xF0 and above: allocation 1..16 fails),
//   then per argument: kind (class in the low 4 bits, 0x10 sparse,
//   0x20 complex), dimension count % 5, one byte per extent, one value code
//   per element of a double array (see take_value).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "host/standin.h"
#include "reference/reference_painter.h"

namespace {

struct byte_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

uint8_t take_byte(byte_source* src)
{
    return src->pos < src->size ? src->data[src->pos++] : 0;
}

// Element count above which an argument's extents are halved until it fits,
// and the largest result the stand-in host will create.
const int64_t argument_elements = int64_t(1) << 14;
const int64_t result_elements = int64_t(1) << 20;

// Below 0xF0 the byte itself; above, extents that test the size checks.
int64_t take_extent(byte_source* src)
{
    static const int64_t big[16] = {256,
                                    1000,
                                    4096,
                                    65535,
                                    int64_t(1) << 20,
                                    int64_t(INT32_MAX) - 1,
                                    int64_t(INT32_MAX),
                                    int64_t(INT32_MAX) + 1,
                                    int64_t(UINT32_MAX),
                                    int64_t(1) << 32,
                                    int64_t(1) << 40,
                                    int64_t(1) << 53,
                                    int64_t(1) << 62,
                                    INT64_MAX,
                                    3,
                                    6};
    uint8_t e = take_byte(src);
    return e < 0xF0 ? e : big[e - 0xF0];
}

// Quarter steps from -16 to 31.75, sixteen special values, coarse steps up to
// 768, or (0xFF) eight raw bytes.
double take_value(byte_source* src)
{
    static const double special[16] = {std::numeric_limits<double>::quiet_NaN(),
                                       INFINITY,
                                       -INFINITY,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       -std::numeric_limits<double>::denorm_min(),
                                       1e300,
                                       -1e300,
                                       std::numeric_limits<double>::max(),
                                       2147483647.0,
                                       2147483648.0,
                                       4294967296.0,
                                       1e-300,
                                       0.5,
                                       1e6,
                                       -1e6};
    uint8_t v = take_byte(src);
    if (v < 0xC0) return (double(v) - 64.0) * 0.25;
    if (v < 0xD0) return special[v - 0xC0];
    if (v < 0xFF) return double(v - 0xD0) * 16.0 + 32.0;
    uint8_t raw[8];
    for (uint8_t& b : raw) b = take_byte(src);
    double d;
    memcpy(&d, raw, sizeof d);
    return d;
}

mxArray* take_argument(byte_source* src)
{
    static const mxClassID classes[16] = {
        mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
        mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS,
        mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,  mxINT64_CLASS,  mxCELL_CLASS,
        mxSTRUCT_CLASS};
    uint8_t kind = take_byte(src);
    mxClassID id = classes[kind & 15];
    bool sparse = (kind & 0x10) != 0;
    bool complex = (kind & 0x20) != 0;
    std::vector<int64_t> dims(take_byte(src) % 5);
    bool beyond_32_bits = false;
    for (int64_t& e : dims) {
        e = take_extent(src);
        beyond_32_bits = beyond_32_bits || e > INT32_MAX;
    }
    // An extent beyond 32 bits is only described (no storage): the module
    // must refuse it before reading. Others keep their storage small.
    int64_t count = 1;
    for (;;) {
        count = 1;
        size_t largest = 0;
        for (size_t k = 0; k < dims.size(); ++k) {
            // Saturates just above the limit: four 31-bit extents overflow.
            count = dims[k] != 0 && count > argument_elements / dims[k] ? argument_elements + 1
                                                                        : count * dims[k];
            if (dims[k] > dims[largest]) largest = k;
        }
        if (beyond_32_bits || count <= argument_elements) break;
        dims[largest] /= 2;
    }
    mxArray* a = standin_array(id, dims, sparse, complex, beyond_32_bits ? 0 : argument_elements);
    double* pr = mxGetPr(a);
    if (id == mxDOUBLE_CLASS && pr != nullptr) {
        int64_t stored = sparse ? (count > 0) : count;
        for (int64_t e = 0; e < stored; ++e) pr[e] = take_value(src);
    }
    return a;
}

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

// Every line the module may print: its messages, each followed by the usage
// line.
bool module_text(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) return false;
        std::string line = text.substr(start, end - start);
        if (line.rfind("Type mismatch: <", 0) != 0 && line.rfind("Error: ", 0) != 0 &&
            line != "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])") {
            return false;
        }
        start = end + 1;
    }
    const std::string usage = "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n";
    return text.size() >= usage.size() && text.compare(text.size() - usage.size(), usage.size(), usage) == 0;
}

int64_t image_extent(const mxArray* scalar)
{
    double t = std::trunc(mxGetPr(scalar)[0]);
    return t > 0 ? int64_t(t) : 0;
}

// The image the literal painter makes of a valid call: background planes,
// grey widened to three planes, then every spot in insertion-sort order.
std::vector<double> reference_image(int nrhs, const mxArray* const* prhs)
{
    std::vector<int64_t> spot_dims = standin_dims(prhs[0]);
    std::vector<int64_t> colour_dims = standin_dims(prhs[1]);
    const int32_t n = int32_t(spot_dims[1]);
    const int32_t r = int32_t(colour_dims[0]);
    const int32_t rows = int32_t(image_extent(prhs[2]));
    const int32_t cols = int32_t(image_extent(prhs[3]));
    const int32_t depth = r == 1 ? 3 : r;
    const double* pvec = mxGetPr(prhs[1]);

    std::vector<double> colours;
    for (int32_t b = 0; b < n; ++b) {
        for (int32_t k = 0; k < depth; ++k) colours.push_back(pvec[r == 1 ? b : int64_t(r) * b + k]);
    }
    // An empty image may still have 2^31 - 1 planes: nothing here may grow
    // with the plane count alone.
    const int64_t plane = int64_t(rows) * cols;
    std::vector<double> image(size_t(plane * depth));
    for (int32_t k = 0; plane > 0 && k < depth; ++k) {
        double background = k == 1 ? 1.0 : 0.0;
        if (nrhs == 5) background = mxGetPr(prhs[4])[r == 1 ? 0 : k];
        for (int64_t e = 0; e < plane; ++e) image[size_t(plane * k + e)] = background;
    }
    buffer bf_image = {rows, cols, depth, image.data()};
    buffer bf_spots = {6, n, 1, const_cast<double*>(mxGetPr(prhs[0]))};
    buffer bf_colours = {depth, n, 1, colours.data()};
    reference_render_spots(&bf_image, &bf_spots, &bf_colours);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    byte_source src = {data, size, 0};
    const int nrhs = take_byte(&src) % 8;
    const int nlhs = take_byte(&src) % 3;
    const uint8_t fault = take_byte(&src);
    std::vector<mxArray*> args;
    for (int k = 0; k < nrhs; ++k) args.push_back(take_argument(&src));
    std::vector<std::vector<double>> before;
    for (mxArray* a : args) before.push_back(standin_values(a));

    standin_limit_creation(result_elements);
    buffer_fault_countdown = fault >= 0xF0 ? fault - 0xEF : 0;
    mxArray* plhs[2] = {nullptr, nullptr};
    std::vector<const mxArray*> prhs(args.begin(), args.end());
    bool host_error = false;
    try {
        mexFunction(nlhs, plhs, nrhs, prhs.data());
    } catch (const standin_host_error&) {
        host_error = true;
    }
    const bool fault_hit = fault >= 0xF0 && buffer_fault_countdown == 0;
    buffer_fault_countdown = 0;
    const std::string console = standin_take_output();

    check(console.empty() || module_text(console));
    check(plhs[1] == nullptr);
    check(plhs[0] == nullptr || (nlhs > 0 && console.empty() && !host_error && !fault_hit));
    check(plhs[0] != nullptr || nlhs == 0 || !console.empty() || host_error || fault_hit);
    for (size_t k = 0; k < args.size(); ++k) {
        std::vector<double> after = standin_values(args[k]);
        check(after.size() == before[k].size() &&
              (after.empty() || memcmp(after.data(), before[k].data(), after.size() * sizeof(double)) == 0));
    }

    if (plhs[0] != nullptr) {
        // The literal painter is slow: compare when its work stays small.
        std::vector<double> got = standin_values(plhs[0]);
        std::vector<int64_t> dims = standin_dims(plhs[0]);
        int64_t work = standin_dims(prhs[0])[1];
        for (int64_t d : dims) work *= d;
        check(dims[0] == image_extent(prhs[2]) && dims[1] == image_extent(prhs[3]));
        if (work <= (int64_t(1) << 22)) {
            std::vector<double> want = reference_image(nrhs, prhs.data());
            check(got.size() == want.size() &&
                  (got.empty() || memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0));
        }
    }
    standin_destroy(plhs[0]);
    for (mxArray* a : args) standin_destroy(a);
    check(standin_live_arrays() == 0);
    return 0;
}
