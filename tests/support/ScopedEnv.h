#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

// Sets an environment variable (or unsets it, for a null value) for a scope and puts the old
// value back at its end.
class TScopedEnv {
  public:
    TScopedEnv(const char* name, const char* value) : Name(name) {
        if (const char* old = getenv(name)) Old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~TScopedEnv() { Old ? setenv(Name.c_str(), Old->c_str(), 1) : unsetenv(Name.c_str()); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

  private:
    std::string Name;
    std::optional<std::string> Old;
};
