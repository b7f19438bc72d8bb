// pyrt_classes: a test-only module on the runtime's class descriptions,
// binding tables, overridable slots and function rows. Its initialisation
// fails while sys._pyrt_classes_fail is true, to show a retry after failure.
#include "pyrt/pyrt.h"

#include <string>

namespace probe {

// CShape points to its method table and the table's slots take a CShape pointer, so the name has
// to be declared before either is defined.
struct CShape;
// The row order fixes the positions in the brace initialisers kShapeTable and kSquareTable. A slot
// added here needs its function at the same position in both.
#define CSHAPE_SLOTS(X)                                 \
    X(Scale, PyObject *, (CShape * self, Py_ssize_t n)) \
    X(Hidden, PyObject *, (CShape * self, Py_ssize_t n))
PYRT_METHOD_TABLE(CShape_Table, CSHAPE_SLOTS)

struct CShape {
    // The class definition passes the offset of this pointer as vtab_offset, and the *_via_table
    // functions call through it.
    PyObject_HEAD const CShape_Table *vtab;
    PyObject *fAny;
    PyObject *fTuple;
    PyObject *fStr;
    PyObject *fPeer;    // CShape or None
    PyObject *fHidden;  // no attribute, pickled
    PyObject *fNull;    // starts NULL
    int fFlag;
    int8_t fSmallFlag;
    signed char fChar;
    int fInt;
    int fTrunc;
    // Set to 7 by Shape_OnNew and read-only in the field rows, so a 7 seen from Python shows that
    // the hook ran.
    Py_ssize_t fSize;
    double fReal;
    PyObject *dict;
    PyObject *weakrefs;
};

struct CSquare;
#define CSQUARE_SLOTS(X) X(Side, Py_ssize_t, (CSquare * self))
// The extended table begins with a whole CShape_Table, so code that knows only CShape can still
// call Scale and Hidden through a square's table pointer.
PYRT_METHOD_TABLE_EXTENDS(CSquare_Table, CShape_Table, CSQUARE_SLOTS)
struct CSquare {
    // Has to stay the first member: a CSquare pointer is then also a CShape pointer, and
    // offsetof(CShape, vtab) holds for both classes.
    CShape base;
    PyObject *fCorner;
};

// The cycle modules' CNode table, as this module binds it, and one spelt
// otherwise (a stale build's view).
struct CNode;
// The slot list and the CNode struct below repeat those in pyrt_cycle.cpp. A change there has to
// be made here too, or the "good" case of py_bind would describe another class.
#define CNODE_SLOTS(X) X(Tag, PyObject *, (CNode * self))
PYRT_METHOD_TABLE(CNode_Table, CNODE_SLOTS)
#define STALE_SLOTS(X) X(Tag, PyObject *, (CNode * self, int extra))
PYRT_METHOD_TABLE(Stale_Table, STALE_SLOTS)
struct CNode {
    PyObject_HEAD const CNode_Table *vtab;
    Py_ssize_t serial;
    PyObject *fLabel;
};

}  // namespace probe

namespace {

using namespace probe;

// Empty until Exec readies them. Tables built before that may take their addresses but must not
// rely on their contents.
PyTypeObject ShapeType, SquareType;
// Shape_Scale names py_Scale as the method that counts as "not overridden", so it must be declared
// ahead of its definition.
PyObject *py_Scale(PyObject *self, PyObject *const *argv);
PyObject *py_Side(PyObject *self, PyObject *const *argv);

// Body of the Scale slot. It first looks for a Python override and calls that with n; with none it
// answers itself, so n = 3 gives "native 6".
PyObject *Shape_Scale(CShape *self, Py_ssize_t n) {
    PyObject *ov;
    // The last argument is the statement run when the lookup itself fails. A null ov after this
    // line therefore means that there is no override, not that there was an error.
    PYRT_FIND_OVERRIDE(ov, self, "Scale", py_Scale, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", n);
    return PyUnicode_FromFormat("native %zd", n * 2);
}

// A slot without a Python-visible method: a subclass overrides it by defining
// the name at all.
PyObject *Shape_Hidden(CShape *self, Py_ssize_t n) {
    PyObject *ov;
    // PYRT_HIDDEN_SLOT takes the place that py_Scale has in Shape_Scale, because Hidden has no
    // method row whose function could be recognised as the native one.
    PYRT_FIND_OVERRIDE(ov, self, "Hidden", PYRT_HIDDEN_SLOT, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", n);
    return PyUnicode_FromFormat("hidden %zd", n);
}

// Looks for no override, so a Python subclass that defines Side does not change what the slot
// returns.
Py_ssize_t Square_Side(CSquare *) {
    return 4;
}

const CShape_Table kShapeTable = {Shape_Scale, Shape_Hidden};
// The inner braces fill the CShape_Table part with the same bodies as kShapeTable; the square adds
// its own slot after them.
const CSquare_Table kSquareTable = {{Shape_Scale, Shape_Hidden}, Square_Side};

// Must not go through Shape_Scale. An override that calls the base method would have its own
// override found again there, and the two would call each other without end.
PyObject *py_Scale(PyObject *, PyObject *const *argv) {
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(argv[0], &n) < 0) return nullptr;
    // The Python-visible method is the native body (no dispatch).
    return PyUnicode_FromFormat("native %zd", n * 2);
}

PyObject *py_Side(PyObject *self, PyObject *const *) {
    return PyLong_FromSsize_t(Square_Side(reinterpret_cast<CSquare *>(self)));
}

// Class definitions and instance fields take the address of a type pointer rather than of the
// type. An imported base, bound later, fits the same form; here the pointer is set from the start.
PyTypeObject *gShapeType = &ShapeType;

// vtab, dict and weakrefs have no row: kShapeClass gives their offsets instead. The end row closes
// the list and must stay last.
const PyRtField kShapeFields[] = {
    PYRT_FIELD(CShape, fAny, PYRT_F_OBJECT, PYRT_F_PICKLED),
    PYRT_FIELD(CShape, fTuple, PYRT_F_TUPLE, PYRT_F_PICKLED),
    PYRT_FIELD(CShape, fStr, PYRT_F_STR, PYRT_F_PICKLED | PYRT_F_NODELETE),
    PYRT_FIELD_INSTANCE(CShape, fPeer, &gShapeType, PYRT_F_PICKLED),
    PYRT_FIELD(CShape, fHidden, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CShape, fNull, PYRT_F_OBJECT, PYRT_F_NULLABLE),
    PYRT_FIELD(CShape, fFlag, PYRT_F_BOOL, PYRT_F_PICKLED),
    PYRT_FIELD(CShape, fSmallFlag, PYRT_F_BOOL8, 0),
    PYRT_FIELD(CShape, fChar, PYRT_F_CHAR, 0),
    PYRT_FIELD(CShape, fInt, PYRT_F_INT, PYRT_F_PICKLED),
    PYRT_FIELD(CShape, fTrunc, PYRT_F_INT, PYRT_F_TRUNCATE),
    PYRT_FIELD(CShape, fSize, PYRT_F_SSIZE, PYRT_F_READONLY),
    PYRT_FIELD(CShape, fReal, PYRT_F_DOUBLE, 0),
    PYRT_FIELDS_END};
const PyRtField kSquareFields[] = {PYRT_FIELD(CSquare, fCorner, PYRT_F_OBJECT, PYRT_F_PICKLED),
                                   PYRT_FIELDS_END};

PyObject *py_hidden(PyObject *self, PyObject *const *) {
    return Py_NewRef(reinterpret_cast<CShape *>(self)->fHidden);
}
PyObject *py_set_hidden(PyObject *self, PyObject *const *argv) {
    PyObject **slot = &reinterpret_cast<CShape *>(self)->fHidden;
    // Py_SETREF stores the new reference before it drops the old one. Dropping it may run Python
    // code, which then finds a valid object in the field.
    Py_SETREF(*slot, Py_NewRef(argv[0]));
    Py_RETURN_NONE;
}

// The slots a descriptor row's implementation got ("-" for none given).
PyObject *py_slots3(PyObject *, PyObject *const *argv) {
    PyObject *t = PyTuple_New(3);
    // Testing t in the loop condition lets a failed PyTuple_New skip the fill and reach the return
    // as null, with its error still set.
    for (int i = 0; t && i < 3; ++i)
        PyTuple_SET_ITEM(t, i, argv[i] ? Py_NewRef(argv[i]) : PyUnicode_FromString("-"));
    return t;
}

// The comma in (1, 2) must not split the list, nor the quoted bracket close anything: a, b and c
// make 3 parameters. Only a lacks a default, so minpos is 1.
static_assert(PyRt_ParamShape("a, b=(1, 2), c=')'").nparams == 3);
static_assert(PyRt_ParamShape("a, b=(1, 2), c=')'").minpos == 1);
static_assert(PyRt_ParamShape(" a , b ").minpos == 2 && PyRt_ParamShape("").nparams == 0);
// A star inside a default is just an expression, so "a=2*3" stays plain. A bare star, a slash or
// *args makes a list not plain.
static_assert(PyRt_ParamShape("a=2*3").plain && !PyRt_ParamShape("a, *, b").plain &&
              !PyRt_ParamShape("a, /").plain && !PyRt_ParamShape("*args").plain);

// py_slots3 reads exactly three argv entries, so the lists of Plain and Keyed must each keep three
// parameters. Keyed also has a required keyword-only c after an optional b.
PyRtFunctionDef kShapeMethods[] = {
    PYRT_FUNC_DESCRIPTOR("Plain", "a, b=None, c=','", py_slots3, "Slots of a plain list."),
    PYRT_FUNC_DESCRIPTOR("Keyed", "a, *, b=None, c", py_slots3, nullptr),
    PYRT_FUNC("Scale", "n", py_Scale, "Twice n, as text."),
    PYRT_FUNC("hidden", "", py_hidden, nullptr),
    PYRT_FUNC("set_hidden", "value", py_set_hidden, nullptr),
    PYRT_FUNC_END};
PyRtFunctionDef kSquareMethods[] = {PYRT_FUNC("Side", "", py_Side, nullptr), PYRT_FUNC_END};

int gShapeNews = 0;
int Shape_OnNew(PyObject *self, PyObject *, PyObject *) {
    ++gShapeNews;
    reinterpret_cast<CShape *>(self)->fSize = 7;
    return 0;
}

// C++ wants designated initialisers in the order of declaration, so an added entry goes where
// PyRtClassDef declares it. The table and its description must belong to the same table type.
PyRtClassDef kShapeClass = {
    .name = "CShape",
    .size = sizeof(CShape),
    .doc = "A described class with a field of every kind.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CShape, vtab),
    .table = &kShapeTable,
    .table_desc = &CShape_Table_desc,
    .fields = kShapeFields,
    .methods = kShapeMethods,
    .dict_offset = offsetof(CShape, dict),
    .weaklist_offset = offsetof(CShape, weakrefs),
    .reconstructor = "_ReconstructCShape",
    .on_new = Shape_OnNew,
    .slots = PYRT_CLASS_SLOTS(kShapeClass),
};

// The base is given twice, as a type pointer and as its definition. The table pointer lies in the
// CShape part, so its offset is taken from CShape while the table itself is the extended one.
PyRtClassDef kSquareClass = {
    .name = "CSquare",
    .size = sizeof(CSquare),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &gShapeType,
    .base_def = &kShapeClass,
    .vtab_offset = offsetof(CShape, vtab),
    .table = &kSquareTable,
    .table_desc = &CSquare_Table_desc,
    .fields = kSquareFields,
    .methods = kSquareMethods,
    .reconstructor = "_ReconstructCSquare",
    .flags = PYRT_CLASS_TRASHCAN,
    .slots = PYRT_CLASS_SLOTS(kSquareClass),
};

// A described class whose one object field holds a str: with
// PYRT_CLASS_NO_GC the collector leaves its instances alone.
struct CText {
    PyObject_HEAD PyObject *fText;
};
const PyRtField kTextFields[] = {PYRT_FIELD(CText, fText, PYRT_F_STR, 0), PYRT_FIELDS_END};
PyTypeObject TextType;
PyRtClassDef kTextClass = {
    .name = "CText",
    .size = sizeof(CText),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .fields = kTextFields,
    .flags = PYRT_CLASS_NO_GC,
    .slots = PYRT_CLASS_SLOTS(kTextClass),
};

// A class pickled in the late-state form: its field may hold a tuple that
// holds the instance itself.
struct CLate {
    PyObject_HEAD PyObject *fPeer;
    int fCount;
};
const PyRtField kLateFields[] = {PYRT_FIELD(CLate, fPeer, PYRT_F_OBJECT, PYRT_F_PICKLED),
                                 PYRT_FIELD(CLate, fCount, PYRT_F_INT, PYRT_F_PICKLED),
                                 PYRT_FIELDS_END};
PyTypeObject LateType;
// A tuple that holds the instance cannot be complete before the instance exists. Late state lets
// the object be made first and its fields be filled afterwards.
PyRtClassDef kLateClass = {
    .name = "CLate",
    .size = sizeof(CLate),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .fields = kLateFields,
    .reconstructor = "_ReconstructCLate",
    .flags = PYRT_CLASS_PICKLE_LATE_STATE,
    .slots = PYRT_CLASS_SLOTS(kLateClass),
};

// Calls the Scale slot through the instance's table (native or override).
PyObject *py_scale_via_table(PyObject *, PyObject *const *argv) {
    // The cast below is valid just for ShapeType and its subclasses, hence the check. PyErr_Format
    // returns null, so its result can be returned directly.
    if (!PyObject_TypeCheck(argv[0], &ShapeType)) return PyErr_Format(PyExc_TypeError, "shape");
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(argv[1], &n) < 0) return nullptr;
    CShape *s = reinterpret_cast<CShape *>(argv[0]);
    return s->vtab->Scale(s, n);
}

PyObject *py_hidden_via_table(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], &ShapeType)) return PyErr_Format(PyExc_TypeError, "shape");
    CShape *s = reinterpret_cast<CShape *>(argv[0]);
    return s->vtab->Hidden(s, 2);
}

// The caller must get a reference of its own. Py_XNewRef passes a null on, so a constant that
// could not be made ends as a failed call.
PyObject *py_name(PyObject *, PyObject *const *) {
    return Py_XNewRef(PYRT_NAME("probe-name"));
}

PyObject *py_bytes(PyObject *, PyObject *const *) {
    return Py_XNewRef(PYRT_BYTES("probe-bytes"));
}

// The Scale slot looked up through a memo of its last native answer.
PyRtOverrideMemo gScaleMemo = {};

// Gives the same answers as Shape_Scale, but for an object whose type is not checked and without
// its table. n is converted first, so a bad n leaves the memo untouched.
PyObject *py_scale_memo(PyObject *, PyObject *const *argv) {
    Py_ssize_t n;
    if (PyRt_IndexAsSsize(argv[1], &n) < 0) return nullptr;
    PyObject *ov;
    PYRT_FIND_OVERRIDE_MEMO(ov, argv[0], "Scale", py_Scale, &gScaleMemo, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(n)", n);
    return PyUnicode_FromFormat("native %zd", n * 2);
}

PyObject *py_memo_state(PyObject *, PyObject *const *) {
    // "K" reads an unsigned long long from the variable arguments, so the cast is needed to make
    // the width agree.
    return Py_BuildValue("(IK)", gScaleMemo.type_version,
                         static_cast<unsigned long long>(gScaleMemo.dict_version));
}

PyObject *py_varargs(PyObject *, PyObject *const *argv) {
    // For "a, *rest, key=None", argv[1] is the packed rest and argv[2] is null when key was not
    // given. "O" cannot take a null, so None stands in.
    return Py_BuildValue("(OOO)", argv[0], argv[1], argv[2] ? argv[2] : Py_None);
}
PyObject *py_triple(PyObject *, PyObject *const *argv) {
    return Py_BuildValue("(OOO)", argv[0], argv[1], argv[2]);
}

// Calls fn() inside a recursion guard while holding a reference in a PyRtRef:
// the shape of every native method that calls back into Python.
PyObject *py_call_back(PyObject *, PyObject *const *argv) {
    PyRtRecursionGuard guard(" in call_back");
    if (!guard.ok()) return nullptr;
    // The reference is dropped by a destructor, so the ordinary return and a C++ exception both
    // release it.
    PyRtRef held(Py_NewRef(argv[0]));
    // A C++ exception must not pass through the interpreter's C frames. One thrown between these
    // macros ends in a null return.
    PYRT_CPP_GUARD_BEGIN
    return PyObject_CallNoArgs(held.get());
    PYRT_CPP_GUARD_END(nullptr)
}

// Bindings against pyrt_cycle_a, each case on its own outputs.
PyTypeObject *gBoundNode = nullptr;
const CNode_Table *gBoundTable = nullptr;

// Returns ((type or None, whether a table was bound), error or None). A failed binding is thus
// handed back as a value; an unknown case name is raised as ValueError.
PyObject *py_bind(PyObject *, PyObject *const *argv) {
    const char *which = PyUnicode_AsUTF8(argv[0]);
    if (!which) return nullptr;
    std::string c = which;
    static const PyRtClassImport good[] = {
        PYRT_CLASS_IMPORT("CNode", CNode, CNode_Table, &gBoundNode, &gBoundTable),
        PYRT_CLASS_IMPORT_END};
    // Name and size agree with the good row; just the table description differs, by the extra int
    // of Tag.
    static const PyRtClassImport stale[] = {
        PyRtClassImport{"CNode", sizeof(CNode), &Stale_Table_desc, &gBoundNode,
                        reinterpret_cast<const void **>(&gBoundTable)},
        PYRT_CLASS_IMPORT_END};
    static const PyRtClassImport missing[] = {
        PyRtClassImport{"NoSuchClass", sizeof(CNode), nullptr, &gBoundNode, nullptr},
        PYRT_CLASS_IMPORT_END};
    // The outputs outlive the call. Without clearing them, a failing case would show the type that
    // an earlier successful one bound.
    gBoundNode = nullptr;
    gBoundTable = nullptr;
    int rc;
    if (c == "good") {
        const PyRtModuleImport t[] = {{"pyrt_cycle_a", nullptr, good, nullptr}, PYRT_BINDING_END};
        rc = PyRt_BindModules(t);
    } else if (c == "stale") {
        const PyRtModuleImport t[] = {{"pyrt_cycle_a", nullptr, stale, nullptr}, PYRT_BINDING_END};
        rc = PyRt_BindModules(t);
    } else if (c == "second_fails") {
        // The first row binds, the second cannot: nothing may be written.
        const PyRtModuleImport t[] = {{"pyrt_cycle_a", nullptr, good, nullptr},
                                      {"pyrt_cycle_a", nullptr, missing, nullptr},
                                      PYRT_BINDING_END};
        rc = PyRt_BindModules(t);
    } else if (c == "no_module") {
        // The good row comes first on purpose: if outputs were written row by row, its type would
        // show up in the result although the second module cannot be found.
        const PyRtModuleImport t[] = {{"pyrt_cycle_a", nullptr, good, nullptr},
                                      {"pyrt_no_such_module", nullptr, nullptr, nullptr},
                                      PYRT_BINDING_END};
        rc = PyRt_BindModules(t);
    } else {
        return PyErr_Format(PyExc_ValueError, "case %s", which);
    }
    PyObject *bound = Py_BuildValue("(OO)", gBoundNode ? (PyObject *)gBoundNode : Py_None,
                                    gBoundTable ? Py_True : Py_False);
    if (rc < 0) {
        // The caller sees the error and what was written.
        PyObject *et, *ev, *tb;
        // Takes the error out of the interpreter, since a function must not return a result with
        // an error still set. The three references now belong to this function.
        PyErr_Fetch(&et, &ev, &tb);
        // The fetched value may not be an exception instance yet; normalizing makes it one.
        PyErr_NormalizeException(&et, &ev, &tb);
        // "N" hands over the reference to bound, while "O" adds one for ev, so the fetched three
        // can be released afterwards.
        PyObject *r = Py_BuildValue("(NO)", bound, ev ? ev : Py_None);
        Py_XDECREF(et);
        Py_XDECREF(ev);
        Py_XDECREF(tb);
        return r;
    }
    return Py_BuildValue("(NO)", bound, Py_None);
}

PyObject *py_news(PyObject *, PyObject *const *) {
    return PyLong_FromLong(gShapeNews);
}

// A descriptor row made as a module function: refused.
PyObject *py_descriptor_function(PyObject *self, PyObject *const *) {
    static PyRtFunctionDef row = PYRT_FUNC_DESCRIPTOR("f", "a", py_slots3, nullptr);
    return PyRt_NewFunction(&row, self, nullptr);
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("scale_via_table", "shape, n", py_scale_via_table, nullptr),
    PYRT_FUNC("hidden_via_table", "shape", py_hidden_via_table, nullptr),
    PYRT_FUNC("scale_memo", "obj, n", py_scale_memo, nullptr),
    PYRT_FUNC("memo_state", "", py_memo_state, nullptr),
    PYRT_FUNC("name", "", py_name, nullptr),
    PYRT_FUNC("bytes_constant", "", py_bytes, nullptr),
    PYRT_FUNC("varargs", "a, *rest, key=None", py_varargs, nullptr),
    PYRT_FUNC("triple_first_unset", "a, b, c", py_triple, nullptr),
    PYRT_FUNC_GIVEN("triple_positional", "a, b, c", py_triple, nullptr, PYRT_GIVEN_POSITIONAL),
    PYRT_FUNC("call_back", "fn", py_call_back, nullptr),
    PYRT_FUNC("bind", "case", py_bind, nullptr),
    PYRT_FUNC("news", "", py_news, nullptr),
    PYRT_FUNC("descriptor_function", "", py_descriptor_function, nullptr),
    PYRT_FUNC_END};

int Exec(PyObject *m) {
    PyObject *fail = PySys_GetObject("_pyrt_classes_fail");  // borrowed
    // Tested before any type is readied, so an import that was asked to fail leaves the static
    // types untouched for the next attempt.
    if (fail && PyObject_IsTrue(fail)) {
        PyErr_SetString(PyExc_ValueError, "asked to fail");
        return -1;
    }
    // ShapeType goes first because it is the base of SquareType. The functions are added last,
    // since they check arguments against these types.
    if (PyRt_ReadyClass(m, &ShapeType, &kShapeClass) < 0 ||
        PyRt_ReadyClass(m, &SquareType, &kSquareClass) < 0 ||
        PyRt_ReadyClass(m, &TextType, &kTextClass) < 0 ||
        PyRt_ReadyClass(m, &LateType, &kLateClass) < 0)
        return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(pyrt_classes, "pyrt_classes", "Test-only module of described classes.", Exec)
