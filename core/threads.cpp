/*
 * Runs functions on detached threads of two kinds: daemon threads, which nothing waits for, and
 * counted ones, which wait_for_threads blocks on until their shared count is back at zero. Both go
 * through run_guarded, so an exception from a body is printed to standard error instead of ending
 * the process.
 */
#include "core/threads.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/console.h"

namespace tavolin {

namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};

Running& running() {
    static Running state;
    return state;
}

}  // namespace

void run_guarded(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        try {
            std::cerr << "Exception in thread " + name + ":\n" << std::flush;
            print_error_trace(std::current_exception());
        } catch (...) {
        }
    }
}

void start_daemon_thread(std::string name, std::function<void()> body) {
    std::thread([name = std::move(name), body = std::move(body)] {
        run_guarded(name, body);
    }).detach();
}

void start_thread(std::string name, std::function<void()> body) {
    Running& state = running();
    {
        // Counted before the thread exists, so a wait_for_threads called right after start_thread
        // already sees it.
        std::lock_guard lock(state.mutex);
        ++state.count;
    }
    try {
        std::thread([&state, name = std::move(name), body = std::move(body)] {
            run_guarded(name, body);
            std::lock_guard lock(state.mutex);
            --state.count;
            state.idle.notify_all();
        }).detach();
    } catch (...) {
        // No thread was started to take this count back, and with it left in place the wait would
        // never end.
        std::lock_guard lock(state.mutex);
        --state.count;
        throw;
    }
}

void wait_for_threads() {
    Running& state = running();
    std::unique_lock lock(state.mutex);
    state.idle.wait(lock, [&state] { return state.count == 0; });
}

}  // namespace tavolin
