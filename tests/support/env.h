// Environment variables set for the length of a scope.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with nullopt, removes) one environment variable; puts back what
// was there when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
