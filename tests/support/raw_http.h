#pragma once
// A plain TCP connection to 127.0.0.1 for what an HTTP client library will not send: broken
// request lines, requests without Content-Length, several requests in one write.

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/sandbox.h"

namespace tavolin::testing {

class RawConnection {
  public:
    // Connects to 127.0.0.1:`port`, from `source_address` when one is given (any address of
    // 127.0.0.0/8, to appear as another client); throws when it cannot. Reads give up after
    // 30 s.
    explicit RawConnection(int port, const std::string& source_address = "");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(std::string_view bytes);
    // Closes the sending side, as a client that goes away mid-request does.
    void finish_sending();
    // The next answer on the connection (its body by Content-Length; none for `head`), or
    // nothing when the server closed the connection before a whole answer arrived.
    std::optional<Reply> read_reply(bool head = false);

  private:
    bool fill();  // reads more bytes into buffer_; false at end of file or error

    int fd_ = -1;
    std::string buffer_;
};

// Sends `bytes` on a fresh connection and reads one answer.
std::optional<Reply> raw_request(int port, std::string_view bytes);

}  // namespace tavolin::testing
