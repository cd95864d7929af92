/*
 * Takes a multipart body apart as it arrives, with chunk borders falling anywhere. feed appends
 * each chunk to pending_ and runs a state machine until it needs more bytes, erasing from the
 * front what it has used. After a delimiter comes a header block, which begin_part turns into a
 * part of the form; keep then appends content to that part through current_. While current_ is
 * null content is dropped, which lets reading go on past a limit.
 */
#include "core/http/multipart.h"

#include <utility>
#include <vector>

#include "core/text/text.h"

namespace tavolin {

namespace {

// Bounds what pending_ may hold while a line end or the end of a header block is awaited.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A parameter value: a quoted string (backslash escapes read) or a bare token.
std::string parameter_value(std::string_view raw) {
    raw = trimmed(raw);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
    std::string value;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        // A backslash right before the closing quote is kept, as the bound stops the loop from
        // stepping onto that quote: "a\"b" reads as a"b, and "C:\" as C:\.
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        value += raw[i];
    }
    return value;
}

// The pieces of a header value between ";" outside quotes.
std::vector<std::string_view> split_parameters(std::string_view value) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A quote after a backslash is part of the text, so a ";" behind it still belongs to the
        // value.
        if (value[i] == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
        if (value[i] == ';' && !quoted) {
            pieces.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(value.substr(start));
    return pieces;
}

struct Disposition {
    std::string name;
    std::optional<std::string> filename;
};

Disposition read_disposition(std::string_view value) {
    Disposition disposition;
    for (std::string_view piece : split_parameters(value)) {
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = ascii_lower(trimmed(piece.substr(0, eq)));
        if (key == "name") {
            disposition.name = parameter_value(piece.substr(eq + 1));
        } else if (key == "filename" || (key == "filename*" && !disposition.filename)) {
            // A plain filename wins in either order: it overwrites an earlier filename*, and a
            // later filename* finds the place taken.
            disposition.filename = parameter_value(piece.substr(eq + 1));
        }
    }
    return disposition;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    for (std::string_view piece : split_parameters(content_type)) {
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lower(trimmed(piece.substr(0, eq))) != "boundary") continue;
        std::string boundary = parameter_value(piece.substr(eq + 1));
        // The first boundary parameter decides; an empty one counts as missing.
        if (boundary.empty()) return std::nullopt;
        return boundary;
    }
    return std::nullopt;
}

// The first delimiter may open the body without a line break before it; one is put in front
// so that every delimiter reads alike.
MultipartReader::MultipartReader(std::string boundary)
    : delimiter_("\r\n--" + std::move(boundary)), pending_("\r\n") {}

bool MultipartReader::feed(std::string_view data) {
    pending_.append(data);
    for (;;) {
        switch (state_) {
            case State::Preamble:
            case State::Content: {
                // A delimiter split over two chunks is found once its tail arrives, because its
                // possible start is held back. With boundary XY the delimiter has 6 bytes: of 10
                // pending bytes without a match, 5 are final and the last 5 stay.
                const auto at = pending_.find(delimiter_);
                // Bytes that cannot begin a delimiter are final.
                const std::size_t final_bytes = at != std::string::npos ? at
                                                : pending_.size() >= delimiter_.size()
                                                    ? pending_.size() - delimiter_.size() + 1
                                                    : 0;
                // Must come before the erase below, since the view points into pending_. Preamble
                // bytes are just discarded.
                if (state_ == State::Content)
                    keep(std::string_view(pending_).substr(0, final_bytes));
                if (at == std::string::npos) {
                    pending_.erase(0, final_bytes);
                    return true;
                }
                pending_.erase(0, at + delimiter_.size());
                current_ = nullptr;
                state_ = State::AfterDelimiter;
                break;
            }
            case State::AfterDelimiter: {
                // Two bytes are needed to tell the closing "--" from a line break.
                if (pending_.size() < 2) return true;
                if (pending_.starts_with("--")) {
                    state_ = State::Done;
                    break;
                }
                const auto line_end = pending_.find("\r\n");
                if (line_end == std::string::npos) return pending_.size() <= kMaxHeaderBytes;
                // Only spaces and tabs may follow a delimiter on its line; with boundary XY, a
                // line "--XYZ" makes the body invalid.
                if (!trimmed(std::string_view(pending_).substr(0, line_end)).empty()) return false;
                pending_.erase(0, line_end + 2);
                state_ = State::Headers;
                break;
            }
            case State::Headers: {
                // A line break right at the start means a part without headers: end is 0 and 2
                // bytes are erased. Otherwise the 4 bytes that end the block go with it.
                const std::size_t end =
                    pending_.starts_with("\r\n") ? 0 : pending_.find("\r\n\r\n");
                if (end == std::string::npos) return pending_.size() <= kMaxHeaderBytes;
                // Checked again because an overlong block can arrive complete in one chunk.
                if (end > kMaxHeaderBytes) return false;
                begin_part(std::string_view(pending_).substr(0, end));
                pending_.erase(0, end == 0 ? 2 : end + 4);
                state_ = State::Content;
                break;
            }
            case State::Done:
                // Bytes after the closing delimiter are ignored, in this chunk and in later ones.
                pending_.clear();
                return true;
        }
    }
}

void MultipartReader::begin_part(std::string_view headers) {
    ++parts_;
    if (parts_ > kMaxFormParts) error_ = HttpError(413, "Request Entity Too Large");
    FormPart part;
    std::size_t start = 0;
    while (start < headers.size()) {
        auto end = headers.find("\r\n", start);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view line = headers.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = ascii_lower(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "content-disposition") {
            Disposition disposition = read_disposition(value);
            part.name = std::move(disposition.name);
            part.filename = std::move(disposition.filename);
        } else if (name == "content-type") {
            part.content_type = std::string(value);
        }
    }
    // Also true when an earlier field broke its limit: from then on parts are counted but not
    // stored.
    if (error_) {
        current_ = nullptr;
        return;
    }
    auto& target = part.filename ? form_.files : form_.fields;
    target.push_back(std::move(part));
    // Taken after push_back, which may move the elements; feed clears it at the next delimiter,
    // before another part is added.
    current_ = &target.back();
}

void MultipartReader::keep(std::string_view bytes) {
    if (current_ == nullptr || bytes.empty()) return;
    // A field of exactly kMaxFormFieldBytes passes. The piece that would exceed it is dropped
    // whole, while content kept before stays in the form.
    if (!current_->filename && current_->content.size() + bytes.size() > kMaxFormFieldBytes) {
        error_ = HttpError(413, "Request Entity Too Large");
        current_ = nullptr;
        return;
    }
    current_->content.append(bytes);
}

}  // namespace tavolin
