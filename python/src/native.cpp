// legendkit._native: the legend library as the Python package sees it.
//
// This layer is deliberately thin and byte-exact: it addresses items by
// position, hands texts out as the bytes the legend holds, and reports
// results as plain values. The package (legendkit/__init__.py) builds the
// Pythonic face on top of it: sequences, mappings, exceptions, warnings.
//
// Three process-wide settings of the library are handled here:
//   - message boxes: a handler collects every message (identifier, text,
//     style) and answers the default button, so that no box ever waits for
//     a user; the package takes the collected messages after each call;
//   - the file dialog: always cancelled (the package never needs one);
//   - the code page of 8-bit texts: each legend has its own, and every call
//     on a legend first makes that code page current. Python runs one
//     call at a time under the GIL, and this module holds its own copy of
//     the library, so nothing else changes the setting in between.
//
// Each concern is a file of its own (native.h lists them), adding its
// part to the module.
#include "native.h"

#include <exception>
#include <stdexcept>

PYBIND11_MODULE(_native, m) {
  m.doc() = "The legend library as the legendkit package sees it (internal).";
  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::logic_error& e) {
      if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
          dynamic_cast<const std::out_of_range*>(&e) != nullptr ||
          dynamic_cast<const std::domain_error*>(&e) != nullptr ||
          dynamic_cast<const std::length_error*>(&e) != nullptr)
        throw;
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  m.attr("VERSION") = LEGENDKIT_PY_VERSION;
  pynative::init_messages(m);
  pynative::init_texts(m);
  pynative::init_values(m);
  pynative::init_legend(m);
  pynative::init_bulk(m);
}
