#pragma once
// The server library with a connection loop of our own. The library reads each request of
// a keep-alive connection through a buffer that ends with the request, so bytes that a
// client sent ahead (pipelined requests) were dropped and their answers never came. Here one
// buffered stream lives as long as the connection: pipelined requests are answered one after
// the other, in the order they arrived. Everything else (parsing, routing, writing the
// answer) stays the library's.

#include <httplib.h>

#include <cstddef>

namespace tavolin {

class KeepAliveServer final : public httplib::Server {
  public:
    // Installs the server's logger, which the connection loop needs: do not replace it.
    KeepAliveServer();

    // Marks that the calling thread's request has been read up to its body. Until then a
    // request's line and headers may take at most kHeadLimit bytes; past it the connection
    // ends, so that no request can make the server hold an endless head.
    static void head_read();
    static constexpr std::size_t kHeadLimit = 65536;

  private:
    // Serves requests on `sock` until the client closes it, the keep-alive count or time-out
    // runs out, a request or an answer says "Connection: close", or the server stops; then closes
    // it.
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tavolin
