// The Python module's native half: spot_paint._paint.paint, paint_into,
// labels and mask. It reads the arguments as float64 arrays, checks them by
// the rules and texts every gateway shares (call/), creates results with
// NumPy's allocator, unset, or describes the caller's array, and paints with
// the GIL released; what went wrong it raises as a Python exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include "buffer/buffer.h"
#include "call/call_args.h"
#include "paint/paint_image.h"
#include "paint/paint_view.h"
#include "paint_doc.h"

namespace {

// The arguments as the painter reads them: float64 arrays in Fortran order,
// one reference each (NULL when not given or not read yet).
struct arguments {
    PyArrayObject* mvec;
    PyArrayObject* pvec;
    PyArrayObject* bkgr;
};

void release(arguments* a)
{
    Py_XDECREF(a->mvec);
    Py_XDECREF(a->pvec);
    Py_XDECREF(a->bkgr);
}

// Replaces the exception being raised by type(text), keeping the one it
// replaces as its cause, as "raise type(text) from error" does.
void raise_from(PyObject* type, const char* text)
{
    PyObject* cause_type;
    PyObject* cause;
    PyObject* cause_traceback;
    PyErr_Fetch(&cause_type, &cause, &cause_traceback);
    PyErr_NormalizeException(&cause_type, &cause, &cause_traceback);
    if (cause_traceback != nullptr) PyException_SetTraceback(cause, cause_traceback);
    PyErr_SetString(type, text);
    PyObject* error_type;
    PyObject* error;
    PyObject* error_traceback;
    PyErr_Fetch(&error_type, &error, &error_traceback);
    PyErr_NormalizeException(&error_type, &error, &error_traceback);
    // Both calls take a reference of their own.
    Py_INCREF(cause);
    PyException_SetContext(error, cause);
    PyException_SetCause(error, cause);
    PyErr_Restore(error_type, error, error_traceback);
    Py_XDECREF(cause_type);
    Py_XDECREF(cause_traceback);
}

// Sees obj as an array of its own dtype, as numpy.asarray does (an array is
// taken as it is, nothing is copied). Returns a new reference, or NULL with
// an exception set: TypeError "Type mismatch: <name> should be numeric." or
// "... should be real." when the dtype is not bool, integer or floating,
// ValueError "... should be proper size." for a nested sequence that is no
// array (ragged), and NumPy's MemoryError as it is.
PyArrayObject* as_array(const char* name, PyObject* obj)
{
    char text[call_text_size];
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(PyArray_FromAny(obj, nullptr, 0, 0, 0, nullptr));
    if (a == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
        const bool ragged = PyErr_ExceptionMatches(PyExc_ValueError);
        call_text_mismatch(name, ragged ? call_wanted_proper_size : call_wanted_numeric, text, sizeof text);
        raise_from(ragged ? PyExc_ValueError : PyExc_TypeError, text);
        return nullptr;
    }
    const char kind = PyArray_DESCR(a)->kind;
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return a;
    Py_DECREF(a);
    // Complex numbers are refused rather than silently losing their
    // imaginary part; the caller passes .real when that is meant.
    call_text_mismatch(name, kind == 'c' ? call_wanted_real : call_wanted_numeric, text, sizeof text);
    PyErr_SetString(PyExc_TypeError, text);
    return nullptr;
}

// Converts a checked array to float64 in Fortran order, in place when it is
// one already (a new reference to it then) and into a copy otherwise. Steals
// the reference to a. Returns NULL with NumPy's exception set on failure.
PyArrayObject* as_doubles(PyArrayObject* a)
{
    PyArrayObject* d = reinterpret_cast<PyArrayObject*>(
        PyArray_FromArray(a, PyArray_DescrFromType(NPY_DOUBLE),
                          NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST));
    Py_DECREF(a);
    return d;
}

// Checks ndims extents against want (-1 accepts any), raising ValueError
// with the shared text when one differs.
int check_extents(const char* name, const int64_t* extents, int32_t ndims, const int32_t* want)
{
    char text[call_text_size];
    if (call_args_check_extents(name, ndims, extents, want, text, sizeof text)) return 1;
    PyErr_SetString(PyExc_ValueError, text);
    return 0;
}

// Reads a 2-D argument of the wanted extents as float64 in Fortran order.
// Returns a new reference, or NULL with the exception set.
PyArrayObject* read_matrix(const char* name, PyObject* obj, const int32_t* want)
{
    PyArrayObject* a = as_array(name, obj);
    if (a == nullptr) return nullptr;
    char text[call_text_size];
    if (!call_args_check_ndims(name, PyArray_NDIM(a), 2, text, sizeof text)) {
        Py_DECREF(a);
        PyErr_SetString(PyExc_ValueError, text);
        return nullptr;
    }
    const int64_t extents[2] = {PyArray_DIM(a, 0), PyArray_DIM(a, 1)};
    if (!check_extents(name, extents, 2, want)) {
        Py_DECREF(a);
        return nullptr;
    }
    return as_doubles(a);
}

// Checks an argument that may have fewer dimensions than the other hosts'
// matrices against the wanted R x C: a number is seen as 1 x 1 and a vector
// of n values as n x 1; more than two dimensions fail as "should be 2D".
// Raises ValueError with the shared text when it fails.
int check_column(const char* name, PyArrayObject* a, const int32_t* want)
{
    const int ndims = PyArray_NDIM(a);
    char text[call_text_size];
    if (ndims > 2 && !call_args_check_ndims(name, ndims, 2, text, sizeof text)) {
        PyErr_SetString(PyExc_ValueError, text);
        return 0;
    }
    const int64_t extents[2] = {ndims > 0 ? PyArray_DIM(a, 0) : 1, ndims > 1 ? PyArray_DIM(a, 1) : 1};
    return check_extents(name, extents, 2, want);
}

// Reads bkgr: R x 1, a vector of R values, or a single value (a number, or
// an array of one), which, as NumPy broadcasts it, is the background of
// every plane. Returns a new reference to R doubles (to the one given when
// widen is false), or NULL with the exception set.
PyArrayObject* read_bkgr(PyObject* obj, int32_t colour_rows, bool widen)
{
    PyArrayObject* a = as_array(call_argument_names[call_bkgr], obj);
    if (a == nullptr) return nullptr;
    const bool one = PyArray_SIZE(a) == 1 && PyArray_NDIM(a) <= 2 && colour_rows > 1;
    const int32_t want[2] = {one ? 1 : colour_rows, 1};
    if (!check_column(call_argument_names[call_bkgr], a, want)) {
        Py_DECREF(a);
        return nullptr;
    }
    PyArrayObject* d = as_doubles(a);
    if (d == nullptr || !one || !widen) return d;
    const double v = *static_cast<const double*>(PyArray_DATA(d));
    Py_DECREF(d);
    npy_intp planes = colour_rows;
    PyArrayObject* all = reinterpret_cast<PyArrayObject*>(PyArray_SimpleNew(1, &planes, NPY_DOUBLE));
    if (all == nullptr) return nullptr;
    double* values = static_cast<double*>(PyArray_DATA(all));
    for (npy_intp k = 0; k < planes; ++k) values[k] = v;
    return all;
}

// Reads an image extent (see call_args_read_extent) from a Python or NumPy
// number, or a vector or matrix holding exactly one. Returns 1 with *extent
// set, or 0 with the exception set.
int read_extent(const char* name, PyObject* obj, int32_t* extent)
{
    char text[call_text_size];
    double value = 0;
    if (PyLong_Check(obj)) {
        // Read exactly: a Python integer may exceed what any float64 or
        // NumPy integer holds.
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (v == -1 && PyErr_Occurred()) return 0;
        value = overflow > 0 ? Py_HUGE_VAL : overflow < 0 ? -Py_HUGE_VAL : double(v);
    } else if (PyFloat_Check(obj)) {
        value = PyFloat_AS_DOUBLE(obj);
    } else {
        PyArrayObject* a = as_array(name, obj);
        if (a == nullptr) return 0;
        const int32_t want[2] = {1, 1};
        if (!check_column(name, a, want)) {
            Py_DECREF(a);
            return 0;
        }
        PyArrayObject* d = as_doubles(a);
        if (d == nullptr) return 0;
        value = *static_cast<const double*>(PyArray_DATA(d));
        Py_DECREF(d);
    }
    if (call_args_read_extent(name, value, extent, text, sizeof text)) return 1;
    PyErr_SetString(PyExc_ValueError, text);
    return 0;
}

// Checks and reads every argument in the order of the signature, stopping at
// the first that fails, and fills call from them. Returns 1 when every
// argument passes; 0 with the exception set otherwise. What it read stays in
// held either way, for the caller to release.
int read_arguments(PyObject* mvec, PyObject* pvec, PyObject* rows, PyObject* cols, PyObject* bkgr,
                   arguments* held, paint_call* call)
{
    const int32_t mvec_want[2] = {6, -1};
    held->mvec = read_matrix(call_argument_names[call_mvec], mvec, mvec_want);
    if (held->mvec == nullptr) return 0;
    call->spots = static_cast<const double*>(PyArray_DATA(held->mvec));
    call->n = int32_t(PyArray_DIM(held->mvec, 1));

    const int32_t pvec_want[2] = {-1, call->n};
    held->pvec = read_matrix(call_argument_names[call_pvec], pvec, pvec_want);
    if (held->pvec == nullptr) return 0;
    call->colours = static_cast<const double*>(PyArray_DATA(held->pvec));
    call->colour_rows = int32_t(PyArray_DIM(held->pvec, 0));

    if (!read_extent(call_argument_names[call_rows], rows, &call->rows) ||
        !read_extent(call_argument_names[call_cols], cols, &call->cols)) {
        return 0;
    }

    call->bkgr = nullptr;
    if (bkgr != nullptr && bkgr != Py_None) {
        // An empty image has no background: its bkgr is checked, not widened
        // (there may be billions of planes), and not read.
        const bool empty = int64_t(call->rows) * call->cols == 0;
        held->bkgr = read_bkgr(bkgr, call->colour_rows, !empty);
        if (held->bkgr == nullptr) return 0;
        if (!empty) call->bkgr = static_cast<const double*>(PyArray_DATA(held->bkgr));
    }
    return 1;
}

// An element type of the painter's views as NumPy's dtype: its type
// number, item size in bytes and name.
struct element_kind {
    view_type type;
    int typenum;
    int32_t item;
    const char* name;
};

const element_kind element_kinds[] = {
    {view_float64, NPY_FLOAT64, 8, "float64"}, {view_float32, NPY_FLOAT32, 4, "float32"},
    {view_uint8, NPY_UINT8, 1, "uint8"},       {view_uint16, NPY_UINT16, 2, "uint16"},
    {view_int32, NPY_INT32, 4, "int32"},       {view_bool, NPY_BOOL, 1, "bool"},
};

// The kind of a dtype the painter writes, in native byte order; NULL for
// any other.
const element_kind* kind_of(PyArray_Descr* descr)
{
    if (!PyArray_ISNBO(descr->byteorder)) return nullptr;
    for (const element_kind& k : element_kinds) {
        if (PyArray_EquivTypenums(descr->type_num, k.typenum)) return &k;
    }
    return nullptr;
}

void raise_mismatch(PyObject* type, const char* name, call_wanted wanted)
{
    char text[call_text_size];
    call_text_mismatch(name, wanted, text, sizeof text);
    PyErr_SetString(type, text);
}

// Raises the texts of a failed painting: MemoryError for paint_no_memory,
// SystemError for a call the painter refused, which the checks rule out.
PyObject* raise_status(paint_status status, int32_t n)
{
    if (status == paint_no_memory) {
        char text[call_text_size];
        call_text_no_memory(n, text, sizeof text);
        PyErr_SetString(PyExc_MemoryError, text);
    } else {
        PyErr_SetString(PyExc_SystemError, call_text_refused_call);
    }
    return nullptr;
}

// Raises ValueError, naming the argument, when a view of kind cannot hold
// a value of call (paint_view_check); returns 0 then, 1 otherwise.
int check_values(const paint_view_call& call, const element_kind& kind)
{
    const paint_misfit m = paint_view_check(&call, kind.type);
    if (m.kind == paint_fits) return 1;
    double lo;
    double hi;
    view_type_range(kind.type, &lo, &hi);
    const char* name = call_argument_names[m.kind == paint_misfit_background ? call_bkgr
                                           : m.kind == paint_misfit_colour   ? call_pvec
                                                                             : call_mvec];
    char text[call_text_size];
    call_text_misfit(name, m.value, kind.name, lo, hi, text, sizeof text);
    PyErr_SetString(PyExc_ValueError, text);
    return 0;
}

// The view of a NumPy array of a kind the painter writes: rows, columns
// and, for a 3-D array, planes, with its strides in elements.
image_view view_of(PyArrayObject* a, const element_kind& kind)
{
    const int ndims = PyArray_NDIM(a);
    const npy_intp item = PyArray_ITEMSIZE(a);
    image_view v = {PyArray_DATA(a), kind.type, int32_t(PyArray_DIM(a, 0)), int32_t(PyArray_DIM(a, 1)),
                    ndims == 3 ? int32_t(PyArray_DIM(a, 2)) : 1, PyArray_STRIDE(a, 0) / item,
                    PyArray_STRIDE(a, 1) / item, ndims == 3 ? PyArray_STRIDE(a, 2) / item : 0};
    return v;
}

// Creates an unset array of kind, extents (2 or 3 of them) and order
// (Fortran when fortran is set). Returns a new reference, or NULL with
// MemoryError set.
PyArrayObject* create_array(const element_kind& kind, int ndims, const int32_t* extents, bool fortran)
{
    const int32_t depth = ndims == 3 ? extents[2] : 1;
    // NumPy refuses sizes beyond its own index type with a ValueError; no
    // machine holds such an image, so it is a MemoryError in the words every
    // gateway uses.
    if (!buffer_elements_fit(extents[0], extents[1], depth, kind.item)) {
        char text[call_text_size];
        call_text_array_too_large(ndims, extents, kind.item, text, sizeof text);
        PyErr_SetString(PyExc_MemoryError, text);
        return nullptr;
    }
    npy_intp dims[3] = {extents[0], extents[1], depth};
    return reinterpret_cast<PyArrayObject*>(PyArray_New(&PyArray_Type, ndims, dims, kind.typenum, nullptr, nullptr,
                                                        0, fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, nullptr));
}

// Reads the dtype keyword (None: float64) as a kind the painter writes.
// Returns NULL with TypeError set for any other.
const element_kind* read_dtype(PyObject* obj)
{
    PyArray_Descr* descr = nullptr;
    if (obj == Py_None) return &element_kinds[0];
    const element_kind* kind = nullptr;
    if (PyArray_DescrConverter2(obj, &descr) && descr != nullptr) kind = kind_of(descr);
    Py_XDECREF(descr);
    if (kind == nullptr) {
        if (PyErr_Occurred()) {
            char text[call_text_size];
            call_text_mismatch("dtype", call_wanted_image_dtype, text, sizeof text);
            raise_from(PyExc_TypeError, text);
        } else {
            raise_mismatch(PyExc_TypeError, "dtype", call_wanted_image_dtype);
        }
    }
    return kind;
}

// Reads the order keyword: 'F' (sets *fortran) or 'C'. Returns 0 with
// ValueError set for anything else.
int read_order(PyObject* obj, bool* fortran)
{
    if (PyUnicode_Check(obj)) {
        if (PyUnicode_CompareWithASCIIString(obj, "F") == 0) {
            *fortran = true;
            return 1;
        }
        if (PyUnicode_CompareWithASCIIString(obj, "C") == 0) {
            *fortran = false;
            return 1;
        }
    }
    raise_mismatch(PyExc_ValueError, "order", call_wanted_order);
    return 0;
}

PyObject* paint(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {call_argument_names[call_mvec], call_argument_names[call_pvec],
                                     call_argument_names[call_rows], call_argument_names[call_cols],
                                     call_argument_names[call_bkgr], "dtype", "order", "outline", nullptr};
    PyObject* mvec = nullptr;
    PyObject* pvec = nullptr;
    PyObject* rows = nullptr;
    PyObject* cols = nullptr;
    PyObject* bkgr = nullptr;
    PyObject* dtype = Py_None;
    PyObject* order = nullptr;
    int outline = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|O$OOp:paint", const_cast<char**>(keywords), &mvec,
                                     &pvec, &rows, &cols, &bkgr, &dtype, &order, &outline)) {
        return nullptr;
    }
    arguments held = {};
    paint_call call = {};
    if (!read_arguments(mvec, pvec, rows, cols, bkgr, &held, &call)) {
        release(&held);
        return nullptr;
    }
    bool fortran = true;
    const element_kind* kind = read_dtype(dtype);
    if (kind == nullptr || (order != nullptr && !read_order(order, &fortran))) {
        release(&held);
        return nullptr;
    }
    const paint_view_call painting = {call.spots, call.n, call.colours, call.colour_rows, call.colour_rows,
                                      call.bkgr != nullptr ? paint_fill_given : paint_fill_default, call.bkgr,
                                      outline ? paint_outlined : paint_filled};
    if (!check_values(painting, *kind)) {
        release(&held);
        return nullptr;
    }
    const int32_t extents[3] = {call.rows, call.cols, paint_depth(call.colour_rows)};
    PyArrayObject* result = create_array(*kind, 3, extents, fortran);
    if (result == nullptr) {
        release(&held);
        return nullptr;
    }
    // A filled float64 image in Fortran order is paint_image's own layout,
    // painted on threads; any other is painted as the view it is.
    const bool native = kind->type == view_float64 && fortran && !outline;
    const image_view view = view_of(result, *kind);
    paint_status status;
    // The painter touches no Python object: other threads run meanwhile. The
    // arrays it reads are held here until it returns.
    Py_BEGIN_ALLOW_THREADS
    if (native) status = paint_image(&call, nullptr, static_cast<double*>(PyArray_DATA(result)));
    else status = paint_view(&painting, &view, nullptr);
    Py_END_ALLOW_THREADS
    release(&held);
    if (status == paint_ok) return reinterpret_cast<PyObject*>(result);
    // No half-painted image is returned.
    Py_DECREF(result);
    return raise_status(status, call.n);
}

// The bytes first .. last (exclusive) that an array's elements lie in.
void byte_range(PyArrayObject* a, const char** first, const char** last)
{
    const char* lo = static_cast<const char*>(PyArray_DATA(a));
    const char* hi = lo;
    for (int d = 0; d < PyArray_NDIM(a); ++d) {
        const npy_intp reach = (PyArray_DIM(a, d) - 1) * PyArray_STRIDE(a, d);
        if (PyArray_DIM(a, d) == 0) {
            *first = *last = lo;
            return;
        }
        if (reach < 0) lo += reach;
        else hi += reach;
    }
    *first = lo;
    *last = hi + PyArray_ITEMSIZE(a);
}

// Replaces *held by a copy when its elements may share memory with image's,
// so that the painter never reads what it has written. Returns 0 with
// MemoryError set when the copy fails.
int apart_from(PyArrayObject* image, PyArrayObject** held)
{
    const char* a0;
    const char* a1;
    const char* b0;
    const char* b1;
    byte_range(image, &a0, &a1);
    byte_range(*held, &b0, &b1);
    if (a0 == a1 || b0 == b1 || a1 <= b0 || b1 <= a0) return 1;
    PyArrayObject* copy = reinterpret_cast<PyArrayObject*>(PyArray_NewCopy(*held, NPY_FORTRANORDER));
    if (copy == nullptr) return 0;
    Py_DECREF(*held);
    *held = copy;
    return 1;
}

// Checks the image paint_into paints: a writeable, aligned NumPy array of
// a kind the painter writes, 2-D or 3-D, of extents below 2^31. Returns its
// kind, or NULL with the exception set.
const element_kind* check_image(PyObject* obj)
{
    const char* name = "image";
    if (!PyArray_Check(obj)) {
        raise_mismatch(PyExc_TypeError, name, call_wanted_array);
        return nullptr;
    }
    PyArrayObject* a = reinterpret_cast<PyArrayObject*>(obj);
    const element_kind* kind = kind_of(PyArray_DESCR(a));
    if (kind == nullptr) {
        raise_mismatch(PyExc_TypeError, name, call_wanted_image_dtype);
        return nullptr;
    }
    if (!PyArray_ISWRITEABLE(a)) {
        raise_mismatch(PyExc_ValueError, name, call_wanted_writeable);
        return nullptr;
    }
    const int ndims = PyArray_NDIM(a);
    if (ndims != 2 && ndims != 3) {
        raise_mismatch(PyExc_ValueError, name, call_wanted_image_ndims);
        return nullptr;
    }
    for (int d = 0; d < ndims; ++d) {
        if (PyArray_DIM(a, d) > INT32_MAX) {
            char text[call_text_size];
            call_text_extent_too_large(name, text, sizeof text);
            PyErr_SetString(PyExc_ValueError, text);
            return nullptr;
        }
        // The painter steps in whole elements.
        if (PyArray_STRIDE(a, d) % PyArray_ITEMSIZE(a) != 0) {
            raise_mismatch(PyExc_ValueError, name, call_wanted_aligned);
            return nullptr;
        }
    }
    if (!PyArray_ISALIGNED(a)) {
        raise_mismatch(PyExc_ValueError, name, call_wanted_aligned);
        return nullptr;
    }
    return kind;
}

PyObject* paint_into(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {"image", call_argument_names[call_mvec], call_argument_names[call_pvec],
                                     "outline", nullptr};
    PyObject* image = nullptr;
    PyObject* mvec = nullptr;
    PyObject* pvec = nullptr;
    int outline = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|$p:paint_into", const_cast<char**>(keywords), &image, &mvec,
                                     &pvec, &outline)) {
        return nullptr;
    }
    const element_kind* kind = check_image(image);
    if (kind == nullptr) return nullptr;
    PyArrayObject* target = reinterpret_cast<PyArrayObject*>(image);
    const image_view view = view_of(target, *kind);

    arguments held = {};
    const int32_t mvec_want[2] = {6, -1};
    held.mvec = read_matrix(call_argument_names[call_mvec], mvec, mvec_want);
    if (held.mvec == nullptr) return nullptr;
    const int32_t n = int32_t(PyArray_DIM(held.mvec, 1));
    const int32_t pvec_want[2] = {-1, n};
    held.pvec = read_matrix(call_argument_names[call_pvec], pvec, pvec_want);
    if (held.pvec == nullptr) {
        release(&held);
        return nullptr;
    }
    const int32_t colour_rows = int32_t(PyArray_DIM(held.pvec, 0));
    if (colour_rows != 1 && colour_rows != view.depth) {
        char text[call_text_size];
        call_text_colour_rows(call_argument_names[call_pvec], view.depth, n, text, sizeof text);
        PyErr_SetString(PyExc_ValueError, text);
        release(&held);
        return nullptr;
    }
    if (!apart_from(target, &held.mvec) || !apart_from(target, &held.pvec)) {
        release(&held);
        return nullptr;
    }
    const paint_view_call painting = {static_cast<const double*>(PyArray_DATA(held.mvec)), n,
                                      static_cast<const double*>(PyArray_DATA(held.pvec)), colour_rows,
                                      colour_rows, paint_fill_kept, nullptr,
                                      outline ? paint_outlined : paint_filled};
    if (!check_values(painting, *kind)) {
        release(&held);
        return nullptr;
    }
    paint_status status;
    Py_BEGIN_ALLOW_THREADS
    status = paint_view(&painting, &view, nullptr);
    Py_END_ALLOW_THREADS
    release(&held);
    if (status != paint_ok) return raise_status(status, n);
    Py_INCREF(image);
    return image;
}

// labels and mask: a 2-D array of kind, C-ordered, each spot painted with
// its label (labels) or True (mask) over 0.
PyObject* paint_flags(PyObject* args, PyObject* kwargs, const char* format, const element_kind& kind,
                      bool labelled)
{
    static const char* keywords[] = {call_argument_names[call_mvec], call_argument_names[call_rows],
                                     call_argument_names[call_cols], nullptr};
    PyObject* mvec = nullptr;
    PyObject* rows = nullptr;
    PyObject* cols = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &mvec, &rows, &cols)) {
        return nullptr;
    }
    arguments held = {};
    const int32_t mvec_want[2] = {6, -1};
    held.mvec = read_matrix(call_argument_names[call_mvec], mvec, mvec_want);
    if (held.mvec == nullptr) return nullptr;
    paint_call call = {};
    call.spots = static_cast<const double*>(PyArray_DATA(held.mvec));
    call.n = int32_t(PyArray_DIM(held.mvec, 1));
    if (!read_extent(call_argument_names[call_rows], rows, &call.rows) ||
        !read_extent(call_argument_names[call_cols], cols, &call.cols)) {
        release(&held);
        return nullptr;
    }
    const int32_t extents[2] = {call.rows, call.cols};
    PyArrayObject* result = create_array(kind, 2, extents, false);
    if (result == nullptr) {
        release(&held);
        return nullptr;
    }
    const double none = 0;
    const double on = 1;
    const paint_view_call painting = {call.spots, call.n, labelled ? nullptr : &on, 1, 0, paint_fill_given, &none,
                                      paint_filled};
    const image_view view = view_of(result, kind);
    paint_status status;
    Py_BEGIN_ALLOW_THREADS
    status = paint_view(&painting, &view, nullptr);
    Py_END_ALLOW_THREADS
    release(&held);
    if (status == paint_ok) return reinterpret_cast<PyObject*>(result);
    Py_DECREF(result);
    return raise_status(status, call.n);
}

PyObject* labels(PyObject*, PyObject* args, PyObject* kwargs)
{
    return paint_flags(args, kwargs, "OOO:labels", element_kinds[4], true);
}

PyObject* mask(PyObject*, PyObject* args, PyObject* kwargs)
{
    return paint_flags(args, kwargs, "OOO:mask", element_kinds[5], false);
}

// A function of keywords, as the method table takes it.
PyCFunction keywords_function(PyObject* (*f)(PyObject*, PyObject*, PyObject*))
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef methods[] = {
    {"paint", keywords_function(&paint), METH_VARARGS | METH_KEYWORDS, paint_doc},
    {"paint_into", keywords_function(&paint_into), METH_VARARGS | METH_KEYWORDS, paint_into_doc},
    {"labels", keywords_function(&labels), METH_VARARGS | METH_KEYWORDS, labels_doc},
    {"mask", keywords_function(&mask), METH_VARARGS | METH_KEYWORDS, mask_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "spot_paint._paint",
    "The native half of spot_paint: paint, paint_into, labels and mask, which the package exports.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__paint(void)
{
    import_array();
    return PyModule_Create(&module);
}
