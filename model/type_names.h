// The names of item types and attribute field types, for every front end.
//
// One rule for all of them: a name is written in lower case ("point",
// "string") and read in any ASCII case ("POINT", "Point"); an item type
// that has no name (a type code of another program) is its number, from
// -128 to 127, which is also read from decimal text.
#ifndef LEGENDMODEL_TYPE_NAMES_H
#define LEGENDMODEL_TYPE_NAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace legendmodel {

// "line", "point" or "region"; null for a type without a name.
const char* itemTypeName(int type);
// The name of the type, or its number.
std::string typeName(int type);
// The type that `text` names: a name in any case, or a number from -128
// to 127. False when it names none.
bool itemTypeFromText(const std::string& text, signed char* type);
// What a refusal of an item type says after the refused value.
extern const char* const kItemTypeExpected;  // "is not point, line, region or ..."
// The named item types, by their codes.
struct NamedItemType {
  const char* name;
  int code;
};
std::vector<NamedItemType> namedItemTypes();

// "string", "byte", "short", "long", "float", "double" or "binary"; null
// for a code that is no field type.
const char* fieldTypeName(int32_t type);
// The field type that `name` names, in any case; -1 for none.
int32_t fieldTypeFromName(const std::string& name);
// Every field type name, in the order of the codes (from ATT_TYPE_STRING).
std::vector<std::string> fieldTypeNames();
// "string, byte, short, long, float, double, binary", for messages.
std::string fieldTypeList();

}  // namespace legendmodel

#endif  // LEGENDMODEL_TYPE_NAMES_H
