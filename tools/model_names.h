// The tool names the model layer's types and helpers as its own.
#ifndef CLNTOOL_MODEL_NAMES_H
#define CLNTOOL_MODEL_NAMES_H

namespace legendmodel {}

namespace clntool {
using namespace legendmodel;
}  // namespace clntool

#endif  // CLNTOOL_MODEL_NAMES_H
