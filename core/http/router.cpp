/*
 * Keeps the routes in the order they are to be tried and finds a request's route by walking them.
 * add cuts a path into segments, stores the route in routes_ and its index in compiled_, then
 * sorts compiled_. match cuts the request path with the same split_path and visits every entry of
 * equal length, even after a hit, because the allowed methods are gathered from all routes that
 * fit.
 */
#include "core/http/router.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace tavolin {

namespace {

// Empty segments count: "/" gives one empty part and "/a/" gives "a" and "", so a trailing slash
// makes a different path. The views point into the caller's text.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') return parts;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Needed beside from_chars, which would accept a minus sign.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

bool accepts(const Route& route, std::string_view method) {
    auto has = [&](std::string_view m) {
        return std::find(route.methods.begin(), route.methods.end(), m) != route.methods.end();
    };
    return has(method) || (method == "HEAD" && has("GET"));
}

}  // namespace

void Router::add(std::string method, std::string path, Handler handler, Access access) {
    add({std::move(method)}, std::move(path), std::move(handler), access);
}

void Router::add(std::initializer_list<std::string> methods, std::string path, Handler handler,
                 Access access) {
    Compiled compiled;
    for (std::string_view part : split_path(path)) {
        // "<int:id>" becomes an Int segment named id and "<id>" a Text one; "<>" is too short and
        // stays fixed text.
        if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
            std::string_view inner = part.substr(1, part.size() - 2);
            if (inner.starts_with("int:")) {
                compiled.segments.push_back({Segment::Kind::Int, std::string(inner.substr(4))});
            } else {
                compiled.segments.push_back({Segment::Kind::Text, std::string(inner)});
            }
        } else {
            compiled.segments.push_back({Segment::Kind::Fixed, std::string(part)});
        }
    }
    // Thrown before either list changes, so a refused path leaves the router as it was.
    if (path.empty() || path.front() != '/') throw std::invalid_argument("route path: " + path);
    // An index, not a pointer, since routes_ may move its elements as it grows.
    compiled.index = routes_.size();
    routes_.push_back(Route{std::vector<std::string>(methods), std::move(path), std::move(handler),
                            access});
    compiled_.push_back(std::move(compiled));
    // Only paths of equal length compete; among them fixed before integer before text at
    // the first segment where two routes differ, registration order otherwise.
    std::stable_sort(compiled_.begin(), compiled_.end(), [](const Compiled& a, const Compiled& b) {
        if (a.segments.size() != b.segments.size()) return a.segments.size() < b.segments.size();
        for (std::size_t i = 0; i < a.segments.size(); ++i) {
            if (a.segments[i].kind != b.segments[i].kind) {
                // Relies on the order of the values in Kind: /a/<x> comes before /<int:n>/b, as
                // Fixed precedes Int.
                return a.segments[i].kind < b.segments[i].kind;
            }
        }
        return false;
    });
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
    RouteMatch result;
    const auto parts = split_path(path);
    for (const Compiled& compiled : compiled_) {
        if (compiled.segments.size() != parts.size()) continue;
        // Fresh for each entry, so parameters of a route that fails halfway do not reach the
        // result.
        RouteMatch candidate;
        bool ok = true;
        for (std::size_t i = 0; i < parts.size() && ok; ++i) {
            const Segment& seg = compiled.segments[i];
            std::string_view part = parts[i];
            switch (seg.kind) {
                case Segment::Kind::Fixed:
                    ok = part == seg.text;
                    break;
                case Segment::Kind::Int: {
                    std::int64_t value = 0;
                    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
                    // A number too large for 64 bits only fails this route, so a text route may
                    // still take it.
                    ok = all_digits(part) && ec == std::errc() && end == part.data() + part.size();
                    if (ok) candidate.int_params[seg.text] = value;
                    break;
                }
                case Segment::Kind::Text:
                    ok = !part.empty();
                    if (ok) candidate.text_params[seg.text] = std::string(part);
                    break;
            }
        }
        if (!ok) continue;
        const Route& route = routes_[compiled.index];
        for (const auto& m : route.methods) {
            result.allowed.insert(m);
            if (m == "GET") result.allowed.insert("HEAD");
        }
        result.allowed.insert("OPTIONS");
        // The first entry that accepts the method wins; later ones only add to allowed. With GET
        // /a/new and PUT /a/<id>, a PUT of /a/new yields MethodNotAllowed at the first entry, then
        // Found with id "new" at the second.
        if (result.kind != RouteMatch::Kind::Found && (method == "OPTIONS" || accepts(route, method))) {
            result.kind = RouteMatch::Kind::Found;
            // Points into routes_, so a later add can invalidate it.
            result.route = &route;
            result.int_params = std::move(candidate.int_params);
            result.text_params = std::move(candidate.text_params);
        } else if (result.kind == RouteMatch::Kind::NotFound) {
            result.kind = RouteMatch::Kind::MethodNotAllowed;
        }
    }
    return result;
}

}  // namespace tavolin
