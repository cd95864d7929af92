#pragma once
// The process's own threads. Every thread body runs guarded: an error that escapes it is
// written to standard error with its trace and ends only that thread.
//
// Daemon threads never keep the process alive; the threads of start_thread are waited for
// by wait_for_threads before the process exits.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace tavolin {

// Runs `body`; an escaping error is reported as "Exception in thread <name>:" and its trace.
void run_guarded(const std::string& name, const std::function<void()>& body) noexcept;

// Threads that can be waited for together.
class ThreadGroup {
  public:
    // Starts `body`, guarded as run_guarded does, on a thread of the group. Throws
    // std::system_error when no thread can be made (the group does not count it then).
    void start(std::string name, std::function<void()> body);
    // Blocks until every thread of the group has ended, those started meanwhile included.
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

// Starts `body` on a detached daemon thread.
void start_daemon_thread(std::string name, std::function<void()> body);

// Starts `body` on a thread that wait_for_threads waits for.
void start_thread(std::string name, std::function<void()> body);

// Blocks until every thread of start_thread has ended, those started meanwhile included.
void wait_for_threads();

}  // namespace tavolin
