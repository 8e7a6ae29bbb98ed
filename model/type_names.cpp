/*
 * Translates item types and field types between their codes and their names through two constant
 * tables. Item types are searched by code or name, with a decimal number as the fallback for codes
 * without a name; for field types the position in the table is the code. Both kinds of lookup by
 * name share one comparison that ignores ASCII case.
 */
#include "type_names.h"

#include <iterator>

#include "legendkit/attrkit.h"
#include "legendkit/legend.h"

namespace legendmodel {

namespace {

// Names must be in lower case here and in kFieldTypes, because sameIgnoringCase lowers only the
// text it is given.
const NamedItemType kItemTypes[] = {{"line", CLN_LIN}, {"point", CLN_PNT}, {"region", CLN_REG}};

const char* const kFieldTypes[] = {"string", "byte", "short", "long", "float", "double", "binary"};
constexpr int32_t kFieldTypeCount = static_cast<int32_t>(sizeof kFieldTypes / sizeof kFieldTypes[0]);
// Checks the two ends of the table; the names between must be kept in the order of their codes by
// hand.
static_assert(ATT_TYPE_STRING == 0 && ATT_TYPE_BINARY == kFieldTypeCount - 1,
              "field type names follow the codes");

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& text, const char* name) {
  size_t i = 0;
  for (; i < text.size() && name[i] != '\0'; ++i)
    if (lowerAscii(text[i]) != name[i]) return false;
  // Both must end together, so neither "poin" nor "points" passes for "point".
  return i == text.size() && name[i] == '\0';
}

}  // namespace

const char* const kItemTypeExpected = "is not point, line, region or a type code from -128 to 127";

const char* itemTypeName(int type) {
  for (const NamedItemType& t : kItemTypes)
    if (t.code == type) return t.name;
  return nullptr;
}

std::string typeName(int type) {
  const char* name = itemTypeName(type);
  return name != nullptr ? std::string(name) : std::to_string(type);
}

bool itemTypeFromText(const std::string& text, signed char* type) {
  for (const NamedItemType& t : kItemTypes) {
    if (sameIgnoringCase(text, t.name)) {
      *type = static_cast<signed char>(t.code);
      return true;
    }
  }
  // A number: decimal digits with an optional sign, nothing around them.
  size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  // Refuses an empty text and a lone sign. At most four digits keep `value` within 9999, far from
  // overflow: "0127" is read as 127, but "00127" is refused.
  if (i == text.size() || text.size() - i > 4) return false;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  // Tested after the sign is applied, so "-128" is accepted and "128" is not.
  if (value < -128 || value > 127) return false;
  *type = static_cast<signed char>(value);
  return true;
}

std::vector<NamedItemType> namedItemTypes() {
  return std::vector<NamedItemType>(std::begin(kItemTypes), std::end(kItemTypes));
}

const char* fieldTypeName(int32_t type) {
  return type >= 0 && type < kFieldTypeCount ? kFieldTypes[type] : nullptr;
}

int32_t fieldTypeFromName(const std::string& name) {
  for (int32_t t = 0; t < kFieldTypeCount; ++t)
    if (sameIgnoringCase(name, kFieldTypes[t])) return t;
  return -1;
}

std::vector<std::string> fieldTypeNames() {
  return std::vector<std::string>(std::begin(kFieldTypes), std::end(kFieldTypes));
}

std::string fieldTypeList() {
  std::string list;
  for (const char* name : kFieldTypes) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

}  // namespace legendmodel
