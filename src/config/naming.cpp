#include "config/commandTree.hpp"

#include "base/quantity.hpp"

namespace config {

namespace {

enum class CharClass { Lower, Upper, Digit, Other };

CharClass classify(char c) {
  if (c >= 'a' && c <= 'z') return CharClass::Lower;
  if (c >= 'A' && c <= 'Z') return CharClass::Upper;
  if (c >= '0' && c <= '9') return CharClass::Digit;
  return CharClass::Other;
}

char toLower(char c) { return classify(c) == CharClass::Upper ? static_cast<char>(c - 'A' + 'a') : c; }

// Runs of characters of one class: "NextcloudURL" -> N, extcloud, URL.
std::vector<std::string> splitRuns(std::string_view field) {
  std::vector<std::string> runs;
  std::vector<CharClass> classes;
  for (char c : field) {
    CharClass cls = classify(c);
    if (runs.empty() || classes.back() != cls) {
      runs.emplace_back();
      classes.push_back(cls);
    }
    runs.back() += c;
  }
  // A capital that starts a word belongs to the lower-case run after it.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    if (classes[i] == CharClass::Upper && classes[i + 1] == CharClass::Lower) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  return runs;
}

}  // namespace

std::string fieldToName(std::string_view field) {
  std::string name;
  for (const std::string& run : splitRuns(field)) {
    if (run.empty()) continue;
    if (!name.empty()) name += '-';
    for (char c : run) name += toLower(c);
  }
  return name;
}

const ValueForm kDurationForm{"a duration such as 36h, 90m or 2d",
                              [](std::string_view value) { return base::ParseDuration(value).has_value(); }};
const ValueForm kRateForm{"a rate in bytes per second such as 20M, 512K or 1G",
                          [](std::string_view value) { return base::ParseRate(value).has_value(); }};

bool hasForm(const ValueForm* form, std::string_view value) {
  return form == nullptr || value.empty() || form->accepts(value);
}

Kind kindOf(const FlagDecl& flag) {
  static GlobalConf probe;
  FieldRef ref = flag.ref(probe);
  if (std::holds_alternative<bool*>(ref)) return Kind::Switch;
  if (std::holds_alternative<std::int64_t*>(ref)) return Kind::Integer;
  return Kind::Text;
}

}  // namespace config
