#pragma once
// The environment variables a command may read. The program reads its own process's; tests give a
// fixed set instead, so that no test changes the environment of the process it runs in.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

class Environment {
 public:
  // No variable at all, until set() adds some.
  Environment() = default;

  // The variables of this process, read at each get(); set() still overrides them.
  static Environment of_process();

  // The value, or nullopt when the variable is unset. An empty value is a value.
  std::optional<std::string> get(std::string_view name) const;

  // Sets the variable for this environment only; nullopt unsets it.
  void set(std::string name, std::optional<std::string> value);

 private:
  bool process_ = false;
  std::map<std::string, std::optional<std::string>, std::less<>> overrides_;
};

// The variable as this process has it now; nullopt when unset. The system's body: bytes as they are
// where the environment is bytes, UTF-8 where it is UTF-16 (a value with an unpaired surrogate gives
// bytes that are not UTF-8, as an ill-formed byte value does).
std::optional<std::string> process_variable(std::string_view name);

}  // namespace quorvel::platform
