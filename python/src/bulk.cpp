// Reading a run of live items in one call, and the attribute values of
// one item as a mapping whose lookups stay in C.
//
// A loop over every item of a legend costs, per item, what Python spends
// calling into the module; reading the items in runs pays that once per
// run. Each item of a run comes with its header (as the package's
// per-item read gives it) and its attribute values decoded into a dict,
// each attribute structure decoded once for every item that stores the
// same saved form.
//
// AttributeValues is the base of the package's AttributeMap: its lookups,
// its length, its keys and its iteration are C slots on the dict of the
// values, so that dict(item.attributes) costs no Python call per field.
// It holds the values read at one change count of the legend and asks
// the package for them again (_read_values) once the count has moved.
#include "native.h"

#include <algorithm>
#include <cstdint>

#include "format_access.h"
#include "legendkit/legend.h"
#include "value_decoder.h"

namespace pynative {

namespace {

// The items of one legend read in runs. The decoded structures are kept
// between runs; a structure is known by its saved form.
class RunReader {
 public:
  explicit RunReader(py::object legend) : legend_(std::move(legend)) {}

  // For each live item from index `start`, up to `count` of them:
  // (slot, head, values). `head` is (position, type code, primary text,
  // secondary text, code, class code, primary bytes, secondary bytes), a
  // text None when it does not decode; `values` is a dict from field name
  // to value (empty without attributes), the reason as a str when the
  // attribute block does not decode, or None when the item's data record
  // cannot be read (the item's own read then says why).
  py::list read(int64_t start, int64_t count) {
    const LiveView view = liveView(legend_);
    decoder_.setUtf8(view.utf8);
    py::list out;
    if (start < 0 || count <= 0) return out;
    const size_t n = view.positions->size();
    const size_t first = static_cast<size_t>(std::min<int64_t>(start, static_cast<int64_t>(n)));
    const size_t last = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(first) + count,
                                                              static_cast<int64_t>(n)));
    MapLegend& legend = *view.legend;
    Bytes record;
    for (size_t i = first; i < last; ++i) {
      const int position = (*view.positions)[i];
      CLN_HEADINFO head{};
      legend.sGetCLNHeadInfo(position, &head);
      py::tuple h = decoder_.head(position, head);
      py::object values = py::none();
      if (MapLegendFormatAccess::peekItemRecord(legend, position, &record))
        values = decoder_.values(head.clnType, record);
      out.append(py::make_tuple((*view.slots)[i], std::move(h), std::move(values)));
    }
    return out;
  }

 private:
  py::object legend_;
  ValueDecoder decoder_{false};
};

// ---- AttributeValues: the C part of the package's AttributeMap.

// Names looked up on every map, made once.
struct Names {
  PyObject* box = PyUnicode_InternFromString("_box");
  PyObject* values = PyUnicode_InternFromString("_values");
  PyObject* seen = PyUnicode_InternFromString("_seen");
  PyObject* keys = PyUnicode_InternFromString("keys");
  PyObject* readValues = PyUnicode_InternFromString("_read_values");
};
const Names& names() {
  static const Names* made = new Names();  // kept for the life of the interpreter
  return *made;
}

struct AttributeValues {
  PyObject_HEAD
  PyObject* item;    // the package's Item
  PyObject* box;     // the legend's counters; [0] moves with every change
  PyObject* values;  // dict of the values read at change count `seen`, or null
  PyObject* seen;
  // Every name in `values` is a str: the keys are the dict's own. A name
  // that does not decode is its bytes, and is left out of the keys.
  bool allText;
};

// The values as of now: those held while the legend's change count is
// the one they were read at, else read again through _read_values().
// Whether every name in the dict of values is a str.
bool allNamesText(PyObject* values) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (Py_ssize_t at = 0; PyDict_Next(values, &at, &key, &value);)
    if (!PyUnicode_Check(key)) return false;
  return true;
}

PyObject* currentValues(AttributeValues* self) {
  if (self->box == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the attribute map is not set up");
    return nullptr;
  }
  PyObject* now = PyList_GetItem(self->box, 0);
  if (now == nullptr) return nullptr;
  if (self->values != nullptr) {
    const int same = now == self->seen ? 1 : PyObject_RichCompareBool(now, self->seen, Py_EQ);
    if (same < 0) return nullptr;
    if (same == 1) return self->values;
  }
  Py_INCREF(now);
  PyObject* fresh = PyObject_CallMethodNoArgs(reinterpret_cast<PyObject*>(self), names().readValues);
  if (fresh == nullptr) {
    Py_DECREF(now);
    return nullptr;
  }
  if (!PyDict_Check(fresh)) {
    Py_DECREF(now);
    Py_DECREF(fresh);
    PyErr_SetString(PyExc_TypeError, "_read_values gives a dict");
    return nullptr;
  }
  Py_XSETREF(self->values, fresh);
  Py_XSETREF(self->seen, now);
  self->allText = allNamesText(self->values);
  return self->values;
}

// The names that decode, in field order, as a new list.
PyObject* textNames(PyObject* values) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (Py_ssize_t at = 0; PyDict_Next(values, &at, &key, &value);) {
    if (PyUnicode_Check(key) && PyList_Append(list, key) != 0) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

// AttributeValues(item): the item's counters (item._box), and the values
// it was read with (item._values, a dict read at change count
// item._seen) while they are current.
int avInit(PyObject* object, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "an attribute map is made from its item alone");
    return -1;
  }
  PyObject* item = PyTuple_GET_ITEM(args, 0);
  const Names& name = names();
  PyObject* box = PyObject_GetAttr(item, name.box);
  if (box == nullptr) return -1;
  if (!PyList_Check(box) || PyList_GET_SIZE(box) < 1) {
    Py_DECREF(box);
    PyErr_SetString(PyExc_TypeError, "an item's counters are a list");
    return -1;
  }
  PyObject* values = PyObject_GetAttr(item, name.values);
  PyObject* seen = values == nullptr ? nullptr : PyObject_GetAttr(item, name.seen);
  if (seen == nullptr) {
    Py_DECREF(box);
    Py_XDECREF(values);
    return -1;
  }
  Py_INCREF(item);
  Py_XSETREF(self->item, item);
  Py_XSETREF(self->box, box);
  if (PyDict_Check(values)) {
    Py_XSETREF(self->values, values);
    Py_XSETREF(self->seen, seen);
    self->allText = allNamesText(values);
  } else {
    Py_DECREF(values);
    Py_DECREF(seen);
    Py_CLEAR(self->values);
    Py_CLEAR(self->seen);
  }
  return 0;
}

PyObject* avItem(PyObject* object, void*) {
  PyObject* item = reinterpret_cast<AttributeValues*>(object)->item;
  if (item == nullptr) item = Py_None;
  Py_INCREF(item);
  return item;
}

PyGetSetDef avGetSet[] = {
    {"_item", avItem, nullptr, "The item whose values these are.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int avTraverse(PyObject* object, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  Py_VISIT(Py_TYPE(object));
  Py_VISIT(self->item);
  Py_VISIT(self->box);
  Py_VISIT(self->values);
  Py_VISIT(self->seen);
  return 0;
}

int avClear(PyObject* object) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  Py_CLEAR(self->item);
  Py_CLEAR(self->box);
  Py_CLEAR(self->values);
  Py_CLEAR(self->seen);
  return 0;
}

void avDealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  avClear(object);
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* avSubscript(PyObject* object, PyObject* key) {
  PyObject* values = currentValues(reinterpret_cast<AttributeValues*>(object));
  if (values == nullptr) return nullptr;
  PyObject* found = PyDict_GetItemWithError(values, key);
  if (found == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  Py_INCREF(found);
  return found;
}

Py_ssize_t avLength(PyObject* object) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  PyObject* values = currentValues(self);
  if (values == nullptr) return -1;
  if (self->allText) return PyDict_Size(values);
  Py_ssize_t n = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (Py_ssize_t at = 0; PyDict_Next(values, &at, &key, &value);) n += PyUnicode_Check(key) ? 1 : 0;
  return n;
}

int avContains(PyObject* object, PyObject* key) {
  PyObject* values = currentValues(reinterpret_cast<AttributeValues*>(object));
  return values == nullptr ? -1 : PyDict_Contains(values, key);
}

// Iteration goes over the names as they were when it began.
PyObject* avIter(PyObject* object) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  PyObject* values = currentValues(self);
  if (values == nullptr) return nullptr;
  PyObject* names = self->allText ? PyDict_Keys(values) : textNames(values);
  if (names == nullptr) return nullptr;
  PyObject* it = PyObject_GetIter(names);
  Py_DECREF(names);
  return it;
}

// The field names, in field order: a view of the values as they are now
// (the values read later are another dict, so the view does not change).
PyObject* avKeys(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<AttributeValues*>(object);
  PyObject* values = currentValues(self);
  if (values == nullptr) return nullptr;
  if (self->allText) return PyObject_CallMethodNoArgs(values, names().keys);
  // Only the names that decode: a dict of them gives the view.
  PyObject* list = textNames(values);
  if (list == nullptr) return nullptr;
  PyObject* only = PyDict_New();
  for (Py_ssize_t i = 0; only != nullptr && i < PyList_GET_SIZE(list); ++i) {
    PyObject* name = PyList_GET_ITEM(list, i);
    if (PyDict_SetItem(only, name, PyDict_GetItem(values, name)) != 0) Py_CLEAR(only);
  }
  Py_DECREF(list);
  if (only == nullptr) return nullptr;
  PyObject* view = PyObject_CallMethodNoArgs(only, names().keys);
  Py_DECREF(only);
  return view;
}

// Every value as read now, the undecodable names' too (a new reference
// to the dict the map reads from).
PyObject* avCurrent(PyObject* object, PyObject*) {
  PyObject* values = currentValues(reinterpret_cast<AttributeValues*>(object));
  Py_XINCREF(values);
  return values;
}

PyMethodDef avMethods[] = {
    {"keys", avKeys, METH_NOARGS, "The field names that decode, in field order."},
    {"_current", avCurrent, METH_NOARGS, "Every value as read now, by name (str, or bytes)."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot avSlots[] = {
    {Py_tp_doc, const_cast<char*>("The attribute values of one item (the base of AttributeMap).")},
    {Py_tp_init, reinterpret_cast<void*>(avInit)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(avDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(avTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(avClear)},
    {Py_tp_iter, reinterpret_cast<void*>(avIter)},
    {Py_tp_methods, avMethods},
    {Py_tp_getset, avGetSet},
    {Py_mp_subscript, reinterpret_cast<void*>(avSubscript)},
    {Py_mp_length, reinterpret_cast<void*>(avLength)},
    {Py_sq_length, reinterpret_cast<void*>(avLength)},
    {Py_sq_contains, reinterpret_cast<void*>(avContains)},
    {0, nullptr},
};

PyType_Spec avSpec = {
    "legendkit._native.AttributeValues",
    sizeof(AttributeValues),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    avSlots,
};

}  // namespace

void init_bulk(py::module_& m) {
  py::class_<RunReader>(m, "RunReader")
      .def(py::init<py::object>())
      .def("read", &RunReader::read);
  PyObject* type = PyType_FromSpec(&avSpec);
  if (type == nullptr) throw py::error_already_set();
  m.attr("AttributeValues") = py::reinterpret_steal<py::object>(type);
}

}  // namespace pynative
