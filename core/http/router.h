#pragma once
// The route table and the matching rules of the frame.

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http.h"

namespace tavolin {

enum class Access {
    Public,   // no session needed
    Session,  // a logged-in user, else the frame answers 401 {"erro": "Acesso negado"}
};

using Handler = std::function<Response(Request&)>;

struct Route {
    std::vector<std::string> methods;
    std::string path;  // fixed segments, "<int:name>" and "<name>" parameters
    Handler handler;
    Access access;
};

struct RouteMatch {
    enum class Kind { Found, NotFound, MethodNotAllowed } kind = Kind::NotFound;
    const Route* route = nullptr;
    std::map<std::string, std::int64_t> int_params;
    std::map<std::string, std::string> text_params;
    // Every method the path accepts (HEAD with GET, OPTIONS always), sorted.
    std::set<std::string> allowed;
};

class Router {
public:
    void add(std::string method, std::string path, Handler handler,
             Access access = Access::Public);
    void add(std::initializer_list<std::string> methods, std::string path, Handler handler,
             Access access = Access::Public);

    // Fixed segments win over parameters at each segment whatever the order of
    // registration; a path whose fixed route lacks the method falls through to a parameter
    // route of the same shape that accepts it. HEAD matches GET routes; OPTIONS matches
    // every route of the path.
    [[nodiscard]] RouteMatch match(std::string_view method, std::string_view path) const;


private:
    struct Segment {
        enum class Kind { Fixed, Int, Text } kind;
        std::string text;  // fixed text or parameter name
    };
    struct Compiled {
        std::vector<Segment> segments;
        std::size_t index;  // into routes_
    };

    std::vector<Route> routes_;
    std::vector<Compiled> compiled_;  // in matching order
};

}  // namespace tavolin
