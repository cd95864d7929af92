#pragma once
// The script interface of the main window: the methods that the page's script calls as
// window.pywebview.api.<name>(arguments...).

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/json.h"

namespace tavolin::desktop {

class Desktop;

// One entry of the method table. `call` runs on a bridge-call thread of its own; it reaches
// windows only through Desktop::invoke. Its result goes to the script as JSON; an error it
// throws rejects the script's Promise with the error's text.
struct ApiMethod {
    std::string_view name;
    std::size_t arity;  // positional arguments it takes
    Json (*call)(Desktop& desktop, const Json& args);
};

class Api {
public:
    // The program's methods, in the order the script interface lists them.
    static const std::vector<ApiMethod>& program_methods();

    Api() : methods_(program_methods()) {}
    // Another table (tests).
    explicit Api(std::vector<ApiMethod> methods) : methods_(std::move(methods)) {}

    [[nodiscard]] const std::vector<ApiMethod>& methods() const { return methods_; }

    // Calls `name` with the positional `args` (an array). Throws std::invalid_argument for
    // an unknown name or a wrong number of arguments; the method's own errors pass through.
    Json call(Desktop& desktop, std::string_view name, const Json& args) const;

private:
    std::vector<ApiMethod> methods_;
};

}  // namespace tavolin::desktop
