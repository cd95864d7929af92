#include "desktop/api.h"

#include <stdexcept>
#include <string>

#include "desktop/tv_window.h"

namespace tavolin::desktop {

const std::vector<ApiMethod>& Api::program_methods() {
    static const std::vector<ApiMethod> table = {
        {"abrir_tv", 0, abrir_tv},
    };
    return table;
}

Json Api::call(Desktop& desktop, std::string_view name, const Json& args) const {
    for (const ApiMethod& method : methods_) {
        if (method.name != name) continue;
        const std::size_t given = args.is_array() ? args.size() : 0;
        if (given != method.arity) {
            throw std::invalid_argument(std::string(name) + "() recebe " +
                                        std::to_string(method.arity) +
                                        " argumento(s), mas recebeu " + std::to_string(given));
        }
        return method.call(desktop, args);
    }
    throw std::invalid_argument("Método desconhecido: " + std::string(name));
}

}  // namespace tavolin::desktop
