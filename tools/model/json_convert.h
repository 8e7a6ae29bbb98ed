// The JSON form of a legend (docs/json-format.md) and its conversion to
// and from the model of legend_model.h.
#ifndef CLNTOOL_JSON_CONVERT_H
#define CLNTOOL_JSON_CONVERT_H

#include <string>

#include <nlohmann/json.hpp>

#include "legend_model.h"

namespace clntool {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonFormatName = "legendkit-cln";
constexpr int kJsonFormatVersion = 1;

// Texts are decoded from the current code page.
Json modelToJson(const LegendModel& model);

// A refused value: its JSON pointer ("/items/3/code") and why.
struct JsonError {
  std::string path;
  std::string message;
};

// Reads the JSON form, texts encoded into the current code page. Checks
// every value before anything is built; on failure names the first bad
// value.
bool modelFromJson(const Json& json, const LegendDefaults& defaults, LegendModel* model,
                   JsonError* error);

// The value of the top-level "codePage", or empty.
std::string jsonCodePage(const Json& json);

// Shortest decimal form of a float that reads back as the same float.
double shortestFloat(float value);

}  // namespace clntool

#endif  // CLNTOOL_JSON_CONVERT_H
