// The Python module's native half: spot_paint._paint.paint(mvec, pvec, rows,
// cols, bkgr=None). It reads the arguments as float64 arrays, checks them by
// the rules and texts every gateway shares (call/), creates the result with
// NumPy's allocator, unset, and paints it with the GIL released; what went
// wrong it raises as a Python exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include "buffer/buffer.h"
#include "call/call_args.h"
#include "paint/paint_image.h"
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

// Reads bkgr: R x 1, a vector of R values, or (for R = 1) a single number.
// Returns a new reference, or NULL with the exception set.
PyArrayObject* read_bkgr(PyObject* obj, int32_t colour_rows)
{
    PyArrayObject* a = as_array(call_argument_names[call_bkgr], obj);
    if (a == nullptr) return nullptr;
    const int32_t want[2] = {colour_rows, 1};
    if (!check_column(call_argument_names[call_bkgr], a, want)) {
        Py_DECREF(a);
        return nullptr;
    }
    return as_doubles(a);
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
        held->bkgr = read_bkgr(bkgr, call->colour_rows);
        if (held->bkgr == nullptr) return 0;
        call->bkgr = static_cast<const double*>(PyArray_DATA(held->bkgr));
    }
    return 1;
}

// Creates the rows x cols x depth float64 result in Fortran order with its
// elements unset, from NumPy's allocator. Returns a new reference, or NULL
// with MemoryError set.
PyArrayObject* create_result(const paint_call* call)
{
    const int32_t depth = paint_depth(call->colour_rows);
    // NumPy refuses sizes beyond its own index type with a ValueError; no
    // machine holds such an image, so it is a MemoryError in the words every
    // gateway uses.
    if (!buffer_storage_fits(call->rows, call->cols, depth)) {
        char text[call_text_size];
        call_text_image_too_large(call->rows, call->cols, depth, text, sizeof text);
        PyErr_SetString(PyExc_MemoryError, text);
        return nullptr;
    }
    npy_intp dims[3] = {call->rows, call->cols, depth};
    return reinterpret_cast<PyArrayObject*>(PyArray_New(&PyArray_Type, 3, dims, NPY_DOUBLE, nullptr, nullptr,
                                                        0, NPY_ARRAY_F_CONTIGUOUS, nullptr));
}

PyObject* paint(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* keywords[] = {call_argument_names[call_mvec], call_argument_names[call_pvec],
                                     call_argument_names[call_rows], call_argument_names[call_cols],
                                     call_argument_names[call_bkgr], nullptr};
    PyObject* mvec = nullptr;
    PyObject* pvec = nullptr;
    PyObject* rows = nullptr;
    PyObject* cols = nullptr;
    PyObject* bkgr = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|O:paint", const_cast<char**>(keywords), &mvec,
                                     &pvec, &rows, &cols, &bkgr)) {
        return nullptr;
    }
    arguments held = {};
    paint_call call = {};
    if (!read_arguments(mvec, pvec, rows, cols, bkgr, &held, &call)) {
        release(&held);
        return nullptr;
    }
    PyArrayObject* result = create_result(&call);
    if (result == nullptr) {
        release(&held);
        return nullptr;
    }
    paint_status status;
    // The painter touches no Python object: other threads run meanwhile. The
    // arrays it reads are held here until it returns.
    Py_BEGIN_ALLOW_THREADS
    status = paint_image(&call, nullptr, static_cast<double*>(PyArray_DATA(result)));
    Py_END_ALLOW_THREADS
    release(&held);
    if (status == paint_ok) return reinterpret_cast<PyObject*>(result);

    // No half-painted image is returned.
    Py_DECREF(result);
    char text[call_text_size];
    if (status == paint_no_memory) {
        call_text_no_memory(call.n, text, sizeof text);
        PyErr_SetString(PyExc_MemoryError, text);
    } else {
        // The checks above make every call one the painter accepts.
        PyErr_SetString(PyExc_SystemError, call_text_refused_call);
    }
    return nullptr;
}

PyMethodDef methods[] = {
    {"paint", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&paint)),
     METH_VARARGS | METH_KEYWORDS, paint_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "spot_paint._paint",
    "The native half of spot_paint: paint(), which the package exports.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__paint(void)
{
    import_array();
    return PyModule_Create(&module);
}
