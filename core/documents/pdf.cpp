#include "core/documents/pdf.h"

#include <glib.h>
#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/system/atomic_file.h"
#include "core/text/utf8.h"
#include "core/text/values.h"

namespace tavolin::pdf {

namespace {

// Windows-1252 bytes 0x80 to 0x9F for the characters that are not Latin-1 (0 where the
// encoding has no character).
constexpr char32_t kHighCharacters[32] = {
    U'€', 0,    U'‚', U'ƒ', U'„', U'…', U'†', U'‡', U'ˆ', U'‰', U'Š', U'‹', U'Œ', 0, U'Ž', 0,
    0,    U'‘', U'’', U'“', U'”', U'•', U'–', U'—', U'˜', U'™', U'š', U'›', U'œ', 0, U'ž', U'Ÿ',
};

char win_ansi_byte(char32_t c) {
    if (c == 0) return '?';  // the library takes texts as C strings
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighCharacters[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Pieces of at least this many bytes are composed at a time: GLib's composition grows with
// the square of the length of what it is given.
constexpr std::size_t kComposedPiece = 256;

// The characters that are the second of a pair some character decomposes into: combining
// marks, Hangul vowels and final consonants, the second half of two-part vowel signs. Only
// these compose with a character before them. In ascending order.
const std::vector<gunichar>& second_characters() {
    static const std::vector<gunichar> seconds = [] {
        std::vector<gunichar> found;
        for (gunichar c = 0; c <= 0x10FFFF; ++c) {
            gunichar first = 0;
            gunichar second = 0;
            if (g_unichar_decompose(c, &first, &second) && second != 0) found.push_back(second);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }();
    return seconds;
}

// Whether nothing before `c` is reordered or composed with it: `c` has the combining class 0
// and is no second character.
bool starts_afresh(gunichar c) {
    return g_unichar_combining_class(c) == 0 &&
           !std::binary_search(second_characters().begin(), second_characters().end(), c);
}

// Whether composing the text before `c` and the text from `c` on apart gives what composing
// them together gives: `c` and the first character of its decomposition start afresh. Not so
// for U+0F73, which decomposes into combining marks.
bool composition_boundary(gunichar c) {
    if (!starts_afresh(c)) return false;
    gunichar first = c;
    g_unichar_fully_decompose(c, FALSE, &first, 1);
    return starts_afresh(first);
}

// Whether a piece of well-formed UTF-8 `text` may end before its byte at `pos`. A character
// below U+0300 (ASCII, or a lead byte of two up to 0xCB) is a boundary without looking it up:
// none has a combining class or composes with what comes before it.
bool piece_may_end_before(std::string_view text, std::size_t pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80 || (b >= 0xC2 && b <= 0xCB)) return true;
    if (b < 0xC0) return false;  // inside a character
    return composition_boundary(next_code_point(text, pos));
}

void append_composed(std::string& out, std::string_view valid) {
    const std::unique_ptr<gchar, decltype(&g_free)> nfc(
        g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC), g_free);
    if (nfc) {
        out += nfc.get();
    } else {
        out += valid;
    }
}

// The Windows-1252 bytes of a composed text and, for each of its characters, where it starts
// in that text (plus the text's end), so that a cut between bytes maps back to UTF-8.
struct Encoded {
    std::string text;
    std::string bytes;
    std::vector<std::size_t> starts;

    explicit Encoded(std::string_view utf8) : text(composed(utf8)) {
        bytes.reserve(text.size());
        starts.reserve(text.size() + 1);
        for (std::size_t pos = 0; pos < text.size();) {
            starts.push_back(pos);
            const char32_t c = next_code_point(text, pos);
            bytes += c == kReplacementCharacter ? '?' : win_ansi_byte(c);
        }
        starts.push_back(text.size());
    }

    [[nodiscard]] std::string piece(std::size_t from, std::size_t to) const {
        return text.substr(starts[from], starts[to] - starts[from]);
    }
};

constexpr std::string_view kEllipsis = "...";

}  // namespace

std::string composed(std::string_view utf8) {
    std::string valid = valid_utf8(utf8);
    // Every character below U+0300 (lead bytes up to 0xCB) is already composed, and nothing
    // composes with it without a later character from U+0300 on.
    if (std::none_of(valid.begin(), valid.end(),
                     [](char b) { return static_cast<unsigned char>(b) >= 0xCC; })) {
        return valid;
    }
    // Composed in pieces that end before a composition boundary. NUL would end GLib's reading
    // early.
    std::string out;
    out.reserve(valid.size());
    const std::string_view text = valid;
    std::size_t start = 0;
    while (start < text.size()) {
        if (text[start] == '\0') {
            out += '\0';
            ++start;
            continue;
        }
        std::size_t end = start + 1;
        while (end < text.size() && text[end] != '\0' &&
               (end - start < kComposedPiece || !piece_may_end_before(text, end))) {
            ++end;
        }
        append_composed(out, text.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string expand_tabs(std::string_view utf8, std::size_t stop) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t from = pos;
        if (next_code_point(utf8, pos) == U'\t') {
            const std::size_t blanks = stop - column % stop;
            out.append(blanks, ' ');
            column += blanks;
        } else {
            out.append(utf8.substr(from, pos - from));
            ++column;
        }
    }
    return out;
}

namespace {

bool drawable(std::string_view composed_text) {
    return Encoded(composed_text).bytes.find('?') == std::string::npos;
}

}  // namespace

std::string upper_case(std::string_view utf8) {
    const std::string text = composed(utf8);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            out += g_ascii_toupper(text[pos++]);
            continue;
        }
        const std::size_t from = pos;
        next_code_point(text, pos);
        const std::unique_ptr<gchar, decltype(&g_free)> upper(
            g_utf8_strup(text.data() + from, static_cast<gssize>(pos - from)), g_free);
        const std::string_view letter = std::string_view(text).substr(from, pos - from);
        const std::string_view capital = upper ? upper.get() : "";
        if (capital.empty() || (drawable(letter) && !drawable(capital))) {
            out += letter;
        } else {
            out += capital;
        }
    }
    return out;
}

std::string to_win_ansi(std::string_view utf8) { return Encoded(utf8).bytes; }

std::string printed_text(const Json& value) { return value.is_null() ? "" : text_form(value); }

struct Document::Handle {
    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
    HPDF_Font fonts[2] = {nullptr, nullptr};
    // The last error the library reported through its callback.
    HPDF_STATUS error = 0;
    HPDF_STATUS detail = 0;

    static void HPDF_STDCALL on_error(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
        auto* self = static_cast<Handle*>(data);
        self->error = error;
        self->detail = detail;
    }

    ~Handle() {
        if (doc) HPDF_Free(doc);
    }
};

Document::Document() : handle_(std::make_unique<Handle>()) {
    handle_->doc = HPDF_New(Handle::on_error, handle_.get());
    if (!handle_->doc) throw PdfError("PDF: não foi possível criar o documento");
    const char* names[2] = {"Helvetica", "Helvetica-Bold"};
    for (int i = 0; i < 2; ++i) {
        handle_->fonts[i] = HPDF_GetFont(handle_->doc, names[i], "WinAnsiEncoding");
        if (!handle_->fonts[i]) check(handle_->error ? handle_->error : 1, "HPDF_GetFont");
    }
}

Document::~Document() = default;

void Document::check(unsigned long status, const char* what) const {
    if (status == HPDF_OK) return;
    char message[128];
    std::snprintf(message, sizeof message, "PDF: %s falhou (erro 0x%04lX, detalhe %lu)", what,
                  static_cast<unsigned long>(handle_->error ? handle_->error : status),
                  static_cast<unsigned long>(handle_->detail));
    HPDF_ResetError(handle_->doc);
    handle_->error = handle_->detail = 0;
    throw PdfError(message);
}

void Document::require_page(const char* what) const {
    if (!handle_->page) throw PdfError(std::string("PDF: ") + what + " sem página");
}

void Document::add_page() {
    HPDF_Page page = HPDF_AddPage(handle_->doc);
    if (!page) check(handle_->error ? handle_->error : 1, "HPDF_AddPage");
    handle_->page = page;
    ++pages_;
    check(HPDF_Page_SetWidth(page, kA4Width), "HPDF_Page_SetWidth");
    check(HPDF_Page_SetHeight(page, kA4Height), "HPDF_Page_SetHeight");
    // A new page has no font of its own; colours and line width start at the defaults.
    set_font(Font::Helvetica, 12);
}

void Document::set_font(Font font, double size) {
    require_page("set_font");
    check(HPDF_Page_SetFontAndSize(handle_->page, handle_->fonts[static_cast<int>(font)],
                                   static_cast<HPDF_REAL>(size)),
          "HPDF_Page_SetFontAndSize");
    font_ = font;
    size_ = size;
}

void Document::set_gray(double level) {
    require_page("set_gray");
    check(HPDF_Page_SetGrayFill(handle_->page, static_cast<HPDF_REAL>(level)),
          "HPDF_Page_SetGrayFill");
}

void Document::set_line_width(double width) {
    require_page("set_line_width");
    check(HPDF_Page_SetLineWidth(handle_->page, static_cast<HPDF_REAL>(width)),
          "HPDF_Page_SetLineWidth");
}

void Document::text(double x, double y, std::string_view utf8, Align align) {
    require_page("text");
    const std::string bytes = to_win_ansi(utf8);
    if (bytes.empty()) return;
    if (align == Align::Center) x -= width_of_bytes(bytes) / 2;
    if (align == Align::Right) x -= width_of_bytes(bytes);
    HPDF_Page page = handle_->page;
    check(HPDF_Page_BeginText(page), "HPDF_Page_BeginText");
    check(HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                            bytes.c_str()),
          "HPDF_Page_TextOut");
    check(HPDF_Page_EndText(page), "HPDF_Page_EndText");
}

void Document::line(double x1, double y1, double x2, double y2) {
    require_page("line");
    HPDF_Page page = handle_->page;
    check(HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1)),
          "HPDF_Page_MoveTo");
    check(HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2)),
          "HPDF_Page_LineTo");
    check(HPDF_Page_Stroke(page), "HPDF_Page_Stroke");
}

void Document::rectangle(double x, double y, double width, double height, bool filled) {
    require_page("rectangle");
    check(HPDF_Page_Rectangle(handle_->page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                              static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height)),
          "HPDF_Page_Rectangle");
    check(filled ? HPDF_Page_Fill(handle_->page) : HPDF_Page_Stroke(handle_->page),
          filled ? "HPDF_Page_Fill" : "HPDF_Page_Stroke");
}

void Document::stroke_rect(double x, double y, double width, double height) {
    rectangle(x, y, width, height, false);
}

void Document::fill_rect(double x, double y, double width, double height) {
    rectangle(x, y, width, height, true);
}

const Document::Metrics& Document::metrics() const {
    Metrics& m = metrics_[static_cast<int>(font_)];
    if (!m.loaded) {
        HPDF_Font font = handle_->fonts[static_cast<int>(font_)];
        for (int b = 1; b < 256; ++b) {
            const HPDF_BYTE byte = static_cast<HPDF_BYTE>(b);
            m.widths[b] = HPDF_Font_TextWidth(font, &byte, 1).width;
        }
        m.loaded = true;
    }
    return m;
}

double Document::width_of_bytes(std::string_view bytes) const {
    const Metrics& m = metrics();
    unsigned long total = 0;
    for (unsigned char b : bytes) total += m.widths[b];
    return static_cast<double>(total) * size_ / 1000.0;
}

std::size_t Document::fitting_count(std::string_view bytes, double max_width) const {
    const Metrics& m = metrics();
    unsigned long total = 0;
    std::size_t count = 0;
    for (unsigned char b : bytes) {
        total += m.widths[b];
        if (static_cast<double>(total) * size_ / 1000.0 > max_width) break;
        ++count;
    }
    return count;
}

double Document::width(std::string_view utf8) const { return width_of_bytes(to_win_ansi(utf8)); }

std::string Document::fit(std::string_view utf8, double max_width) const {
    const Encoded text(utf8);
    if (width_of_bytes(text.bytes) <= max_width) return text.text;
    const std::size_t kept = fitting_count(text.bytes, max_width - width(kEllipsis));
    return text.piece(0, kept) + std::string(kEllipsis);
}

std::string Document::fit_field(std::string_view before, std::string_view field,
                                std::string_view after, double max_width) const {
    std::string whole = std::string(before) + std::string(field) + std::string(after);
    if (width(whole) <= max_width) return whole;
    const double room = max_width - width(before) - width(after);
    if (room < width(kEllipsis)) return fit(whole, max_width);
    return std::string(before) + fit(field, room) + std::string(after);
}

std::vector<std::string> Document::wrap(std::string_view utf8, double max_width) const {
    const Encoded text(utf8);
    const std::size_t n = text.bytes.size();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < n) {
        const std::string_view rest = std::string_view(text.bytes).substr(start);
        // Measured only as far as the width reaches, so a long paragraph costs its length once.
        const std::size_t fits = fitting_count(rest, max_width);
        if (fits == rest.size()) {
            lines.push_back(text.piece(start, n));
            break;
        }
        std::size_t blank = 0;  // a blank at start + blank, 0 for none
        for (std::size_t i = fits; i > 0; --i) {
            if (rest[i] == ' ') {
                blank = i;
                break;
            }
        }
        if (blank > 0) {
            lines.push_back(text.piece(start, start + blank));
            start += blank + 1;
        } else {
            const std::size_t cut = fits > 0 ? fits : 1;
            lines.push_back(text.piece(start, start + cut));
            start += cut;
        }
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

std::string Document::bytes() {
    check(HPDF_SaveToStream(handle_->doc), "HPDF_SaveToStream");
    std::string out(HPDF_GetStreamSize(handle_->doc), '\0');
    std::size_t filled = 0;
    while (filled < out.size()) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size() - filled);
        const HPDF_STATUS status = HPDF_ReadFromStream(
            handle_->doc, reinterpret_cast<HPDF_BYTE*>(out.data() + filled), &size);
        filled += size;
        if (status == HPDF_STREAM_EOF) break;
        check(status, "HPDF_ReadFromStream");
    }
    HPDF_ResetError(handle_->doc);
    handle_->error = handle_->detail = 0;
    out.resize(filled);
    return out;
}

std::filesystem::path Document::write_new_file(const std::filesystem::path& folder,
                                               const std::string& stem) {
    return create_unique_file(folder, stem, ".pdf", bytes());
}

}  // namespace tavolin::pdf
