/*
 * Prints whole lines and describes exceptions, which are examined by rethrowing the pointer and
 * catching by type; a null pointer or a non-standard exception becomes "unknown error".
 */
#include "core/system/console.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace tavolin {

namespace {

std::string demangled(const char* name) {
    int status = 0;
    // The demangler allocates with malloc, hence std::free. The result is copied into the returned
    // string before this owner releases it.
    std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? plain.get() : name;
}

}  // namespace

void print_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::cout << text << std::flush;
}

std::string error_text(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

void print_error_trace(const std::exception_ptr& error) {
    std::string type = "unknown error";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        type = demangled(typeid(e).name());
    } catch (...) {
    }
    std::cerr << "Traceback: " + type + ": " + error_text(error) + "\n" << std::flush;
}

}  // namespace tavolin
