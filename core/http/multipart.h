#pragma once
// A multipart/form-data body read as it arrives, into the fields and file parts of a form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.h"

namespace tavolin {

// The boundary parameter of a multipart Content-Type (quotes removed), or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// A part is a file part when its Content-Disposition carries a filename parameter, even an
// empty one ("filename*" counts too); any other part is a field, whatever its Content-Type.
// Past kMaxFormParts parts, or kMaxFormFieldBytes bytes in one field, the reader records a
// 413 in `error()` and reads on without keeping anything more.
class MultipartReader {
  public:
    explicit MultipartReader(std::string boundary);

    // Takes the next bytes of the body. False when the body cannot be a multipart body (a
    // part's headers without an end, or beyond 64 KiB): the rest need not be read.
    bool feed(std::string_view data);

    // True once the closing delimiter has been read.
    [[nodiscard]] bool finished() const { return state_ == State::Done; }
    [[nodiscard]] std::size_t parts() const { return parts_; }
    [[nodiscard]] const std::optional<HttpError>& error() const { return error_; }
    Form take_form() && { return std::move(form_); }

  private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, Done };

    void begin_part(std::string_view headers);
    void keep(std::string_view bytes);

    std::string delimiter_;  // "\r\n--" + boundary
    std::string pending_;    // bytes not yet taken apart
    State state_ = State::Preamble;
    Form form_;
    FormPart* current_ = nullptr;  // the part being read, when it is kept
    std::size_t parts_ = 0;
    std::optional<HttpError> error_;
};

}  // namespace tavolin
