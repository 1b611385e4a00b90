// A getenv over a fixed table, for the controller tests.
#pragma once

#include <map>
#include <string>

namespace noctavel_gui::test {

struct Environment {
    std::map<std::string, std::string> values;
    const char* operator()(const char* name) const {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    }
};

}  // namespace noctavel_gui::test
