/*
 * Sets or removes one environment variable for the lifetime of a ScopedEnv. The constructor saves
 * any earlier value, and the destructor restores it or removes the variable again.
 */
#include "tests/support/env.h"

#include <cstdlib>
#include <utility>

namespace testsupport {

namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // A variable that was unset leaves old_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

}  // namespace testsupport
