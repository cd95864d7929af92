#pragma once
// PDF documents drawn on A4 pages with the two standard Helvetica fonts (libharu).
//
// Texts are given in UTF-8, composed (NFC: "e" and a combining acute accent become "é") and
// drawn in the fonts' WinAnsi encoding (Windows-1252): each character becomes one byte, and a
// character that encoding cannot hold (an emoji, "Ω") is drawn as one "?". Widths are measured on
// those bytes with the fonts' standard metrics, so what is measured is what is drawn. Coordinates
// are points from the page's bottom-left corner, y upwards; a text's y is its baseline.

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json.h"

namespace tavolin::pdf {

inline constexpr double kA4Width = 595.2756;
inline constexpr double kA4Height = 841.8898;

enum class Font { Helvetica, HelveticaBold };
enum class Align { Left, Center, Right };  // x is the start, the middle or the end of the text

// A failure of the drawing library, with its error and detail numbers in the message.
class PdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `utf8` in Unicode's composed form (NFC), with U+FFFD in place of each byte that is not
// well-formed UTF-8. Linear in the text's length.
std::string composed(std::string_view utf8);

// `utf8` with each tab replaced by the blanks up to the next multiple of `stop` characters.
std::string expand_tabs(std::string_view utf8, std::size_t stop = 4);

// `utf8` composed and in upper case as the fonts can draw it: a character whose capital the
// encoding lacks keeps its own form ("µ" stays "µ", not "Μ").
std::string upper_case(std::string_view utf8);

// `utf8` composed, in Windows-1252, one byte per character: "€" 0x80, "–" 0x96, "ç" 0xE7. A
// character outside that encoding, a NUL, and each byte that is not well-formed UTF-8 become "?".
std::string to_win_ansi(std::string_view utf8);

// The text of a stored value as a document shows it: null as an empty text (never "None"),
// everything else in its text form (core/text/values.h).
std::string printed_text(const Json& value);

// One PDF document being drawn. It starts without pages; drawing needs a page. Every page
// starts in the same state whatever the page before it set: Helvetica 12, black text, fills
// and lines, line width 1. Errors of the library throw PdfError.
class Document {
  public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Starts a new A4 portrait page (595.2756 x 841.8898), which becomes the current one.
    void add_page();
    [[nodiscard]] int page_count() const { return pages_; }

    void set_font(Font font, double size);
    // The grey level of texts and filled shapes, 0 black to 1 white; lines stay black.
    void set_gray(double level);
    void set_line_width(double width);

    // One line of text at (x, y) in the current font; an empty text draws nothing.
    void text(double x, double y, std::string_view utf8, Align align = Align::Left);
    void line(double x1, double y1, double x2, double y2);
    // A rectangle from its lower-left corner: outlined / filled without an outline.
    void stroke_rect(double x, double y, double width, double height);
    void fill_rect(double x, double y, double width, double height);

    // The measuring and cutting functions compose their texts first; what they return is cut
    // from the composed text.

    // The width of `utf8` in the current font.
    [[nodiscard]] double width(std::string_view utf8) const;

    // `utf8` when it fits `max_width` in the current font; otherwise its longest start that
    // fits with "..." after it ("..." alone when no character does).
    [[nodiscard]] std::string fit(std::string_view utf8, double max_width) const;
    // `before` + `field` + `after`, with only `field` shortened by fit() when the whole does
    // not fit `max_width`; when even `before` + `after` do not fit, the whole text is fitted.
    [[nodiscard]] std::string fit_field(std::string_view before, std::string_view field,
                                        std::string_view after, double max_width) const;
    // `utf8` as lines no wider than `max_width` in the current font: each line breaks at its
    // last blank that leaves a fitting start (the blank itself is dropped), or, when there is
    // none, after the last character that fits (at least one character per line). An empty
    // text gives one empty line.
    [[nodiscard]] std::vector<std::string> wrap(std::string_view utf8, double max_width) const;

    // The finished document's bytes.
    [[nodiscard]] std::string bytes();
    // Writes the finished document as a new file `folder`/`stem`.pdf, never replacing one: a
    // taken name gets "_1", "_2"... before ".pdf" (create_unique_file of
    // core/system/atomic_file.h). The file appears whole or not at all. Returns its path; throws
    // std::system_error when the folder cannot be written.
    std::filesystem::path write_new_file(const std::filesystem::path& folder,
                                         const std::string& stem);

  private:
    struct Handle;
    struct Metrics {
        bool loaded = false;
        std::array<unsigned, 256> widths{};  // thousandths of the font size, per byte
    };
    void check(unsigned long status, const char* what) const;
    void require_page(const char* what) const;
    void rectangle(double x, double y, double width, double height, bool filled);
    [[nodiscard]] double width_of_bytes(std::string_view bytes) const;
    // How many leading bytes of `bytes` fit `max_width`.
    [[nodiscard]] std::size_t fitting_count(std::string_view bytes, double max_width) const;
    const Metrics& metrics() const;

    std::unique_ptr<Handle> handle_;
    int pages_ = 0;
    Font font_ = Font::Helvetica;
    double size_ = 12;
    mutable std::array<Metrics, 2> metrics_;
};

}  // namespace tavolin::pdf
