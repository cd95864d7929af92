/*
 * Runs callables on detached threads behind a catch-all guard, and counts the ones that must be
 * waited for. A group's count, changed only under its mutex, is what its threads and a waiter
 * share.
 */
#include "core/system/threads.h"

#include <exception>
#include <iostream>
#include <thread>

#include "core/system/console.h"

namespace tavolin {

namespace {

// The threads that keep the process alive until they end.
ThreadGroup& process_threads() {
    static ThreadGroup group;
    return group;
}

}  // namespace

void run_guarded(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        // Reporting can throw too, and an error leaving this noexcept function would end the
        // process.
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

void ThreadGroup::start(std::string name, std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the thread exists, so a wait() right after start() cannot miss it.
        ++count_;
    }
    try {
        std::thread([this, name = std::move(name), body = std::move(body)] {
            run_guarded(name, body);
            std::lock_guard lock(mutex_);
            --count_;
            // Signalled under the lock, so wait() cannot return and let the group be destroyed
            // before this call is finished.
            idle_.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(mutex_);
        --count_;
        throw;
    }
}

void ThreadGroup::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
}

void start_thread(std::string name, std::function<void()> body) {
    process_threads().start(std::move(name), std::move(body));
}

void wait_for_threads() { process_threads().wait(); }

}  // namespace tavolin
