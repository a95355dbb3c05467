#pragma once
// Sets and unsets environment switches for one test and restores the previous values afterwards,
// so a test sees exactly the switches it names whatever the process environment or test order.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cart_test {

class ScopedEnv {
public:
    // Each entry: a name and the value to set, or std::nullopt to unset it.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> entries) {
        for (const auto& [name, value] : entries) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace cart_test
