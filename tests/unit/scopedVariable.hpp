#pragma once
// An environment variable set for a test's scope, for the program's internal
// test settings (TAVREL_...): removed again at the end of the scope.

#include <cstdlib>
#include <string>
#include <utility>

namespace testing_env {

class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) { set(value); }
  ~ScopedVariable() { set(""); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // An empty value removes the variable.
  void set(const std::string& value) const {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value.c_str());
#else
    if (value.empty()) {
      unsetenv(name_.c_str());
    } else {
      setenv(name_.c_str(), value.c_str(), 1);
    }
#endif
  }

  std::string name_;
};

}  // namespace testing_env
