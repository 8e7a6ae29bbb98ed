#include "usage.h"

#include "commands.h"
#include "text_util.h"
#include "model_names.h"

namespace clntool {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are dropped, so "a,,b" gives "a" and "b". At the last part start becomes size + 1,
  // which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string quotedList(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "'" : ", '") + words[i] + "'";
  return out;
}

// True when `arg` ("--key", "--key=x", "-q", "-qo") is an option of the
// command or of the main app.
bool knownOption(const CLI::App& command, const std::string& arg) {
  std::string name = arg.substr(0, arg.find('='));
  // A short option may have its value or further letters attached, so only the dash and one letter
  // are looked up: "-qo" becomes "-q".
  if (!startsWith(name, "--")) name = name.substr(0, 2);
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    if (app->get_option_no_throw(name) != nullptr) return true;
    // Help and version count as known whether or not the app lists them as options.
    if (name == "--help" || name == "-h" || name == "--version") return true;
  }
  return false;
}

// The arguments that look like options but are none: file names the user
// meant, whose leading '-' the parser took for an option.
std::vector<std::string> dashedNames(const CLI::App& command, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  // The main app has no parent; without a command there is no place to start collecting from.
  if (command.get_parent() == nullptr) return names;
  bool inCommand = false;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (!inCommand) {
      // Arguments up to and including the command's name belong to the main app and are passed
      // over.
      inCommand = arg == command.get_name();
      continue;
    }
    // "--name" is an option mistyped rather than a file.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && !knownOption(command, arg))
      names.push_back(arg);
  }
  return names;
}

std::string commandLine(const CLI::App& command) {
  std::string line;
  // Climbs from the command to the main app and puts each name in front: a command "b" under "a"
  // gives "a b".
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent())
    line = app->get_name() + (line.empty() ? "" : " " + line);
  return line;
}

}  // namespace

std::string usageError(const CLI::ParseError& e, const CLI::App& command,
                       const std::vector<std::string>& args) {
  const std::string what = e.what();
  // The library's text stands unless a case below replaces it.
  std::string said = what;
  const size_t colon = what.find(": ");
  const std::string subject = colon == std::string::npos ? std::string() : what.substr(0, colon);
  const std::string detail = colon == std::string::npos ? std::string() : what.substr(colon + 2);
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    if (startsWith(what, "A subcommand")) said = "a command is required";
  } else if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> options, others;
    // A lone "-" is counted with the plain arguments, not with the options.
    for (const std::string& word : split(detail, ' ')) (word.size() > 1 && word[0] == '-' ? options : others).push_back(word);
    said.clear();
    if (!options.empty())
      said = (options.size() == 1 ? "unknown option " : "unknown options ") + quotedList(options);
    if (options.size() == 1 && startsWith(options.front(), "--")) {
      std::vector<std::string> names;
      // Options of the parent apps are candidates too, just as knownOption looks through them.
      for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options())
          for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      }
      // Compared without its value: "--kye=5" is looked up as "--kye" and finds "--key".
      const std::string suggestion = nearestName(options.front().substr(0, options.front().find('=')), names);
      if (!suggestion.empty()) said += "; did you mean '" + suggestion + "'?";
    }
    if (!others.empty())
      said += (said.empty() ? "" : "; ") +
              std::string(others.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
              quotedList(others);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (detail.find("At Most 1 required") != std::string::npos) {
      said = subject + " is given more than once";
    } else if (detail.find("required") != std::string::npos && detail.find("missing") != std::string::npos) {
      said = subject + " needs a value";
    }
  } else if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    // "--key: kode not in {primary,secondary,type,code,class}"
    const size_t notIn = detail.find(" not in {");
    if (notIn != std::string::npos && detail.back() == '}') {
      const std::string value = detail.substr(0, notIn);
      // 9 is the length of " not in {". For "kode not in {primary,code}" notIn is 4 and open is
      // 13, and the 12 characters from there are "primary,code"; the closing brace is left off.
      const size_t open = notIn + 9;
      const std::vector<std::string> choices = split(detail.substr(open, detail.size() - open - 1), ',');
      std::string list;
      for (size_t i = 0; i < choices.size(); ++i) list += (i == 0 ? "" : ", ") + choices[i];
      // Here "kode" is one substitution away from "code", so that choice is offered.
      const std::string suggestion = nearestName(value, choices);
      said = subject + ": '" + value + "' is not one of " + list +
             (suggestion.empty() ? std::string() : "; did you mean '" + suggestion + "'?");
    }
  }
  // Lowers the first letter except where the sentence starts with one of these capitalised words.
  // The space in "A " keeps a word such as "Argument" from matching. `said` can be empty when an
  // extras error lists no words.
  if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z' && !startsWith(said, "FILE") &&
      !startsWith(said, "IN ") && !startsWith(said, "A ") && !startsWith(said, "B "))
    said[0] = static_cast<char>(said[0] - 'A' + 'a');
  const std::vector<std::string> dashed = dashedNames(command, args);
  if (!dashed.empty()) {
    // Shows the full command line with the first such name as the example.
    said += "; a file name that begins with '-' follows '--': " + commandLine(command) + " -- " +
            dashed.front();
  }
  return said;
}

void addFormatOptions(CLI::App* command, SharedOptions* shared) {
  command->add_option("--format", shared->format, "Output format: text or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->default_str("text");
  command->add_flag("--json", shared->json, "Same as --format json");
}

void addQuiet(CLI::App* command, bool* quiet) {
  command->add_flag("-q,--quiet", *quiet, "Print no progress notes (errors and warnings are still shown)");
}

void addCodePage(CLI::App* command, std::string* codePage) {
  command->add_option("--codepage", *codePage,
                      "Code page of the legend's texts, e.g. GBK or UTF-8, or auto: each legend's "
                      "own, found from its texts (default: $CLNTOOL_CODEPAGE, else the locale's)");
}

void addOverwrite(CLI::App* command, bool* overwrite) {
  command->add_flag("--overwrite", *overwrite, "Replace an existing output file");
}

void addForce(CLI::App* command, bool* force) {
  command->add_flag("--force", *force,
                    "Rewrite a legend even when its file is damaged (what the library could not "
                    "load is lost)");
}

}  // namespace clntool
