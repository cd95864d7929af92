/*
 * Feeds multipart bodies with the boundary XyZ through MultipartReader and checks the resulting
 * fields and files, the refusals and the boundary lookup. A well-formed body goes through
 * read_in_slices in several slice sizes, and summary flattens the form into lines so that one
 * vector comparison covers its parts.
 */
#include "core/http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavolin {
namespace {

// "name|filename or -|type|content" per part, fields first, then file parts.
std::vector<std::string> summary(const Form& form) {
    std::vector<std::string> lines;
    for (const auto* list : {&form.fields, &form.files}) {
        for (const FormPart& part : *list) {
            // The dash keeps a missing filename apart from an empty one: the audio field gives
            // audio|-|, while filename="" gives a|| and still makes a file.
            lines.push_back(part.name + "|" + part.filename.value_or("-") + "|" +
                            part.content_type + "|" + part.content);
        }
    }
    return lines;
}

// Reads `body` handed over in slices of `slice` bytes (0: all at once).
MultipartReader read_in_slices(const std::string& body, std::size_t slice) {
    MultipartReader reader("XyZ");
    if (slice == 0) {
        EXPECT_TRUE(reader.feed(body));
    } else {
        for (std::size_t at = 0; at < body.size(); at += slice) {
            EXPECT_TRUE(reader.feed(std::string_view(body).substr(at, slice))) << at;
        }
    }
    return reader;
}

TEST(Multipart, AFilenameParameterMakesAFilePartWhereverTheBodyIsCut) {
    // Near-delimiters such as --XyQ and --Xy must stay content, and the line break before a real
    // delimiter belongs to the delimiter, so part b is empty. The filename* value is expected
    // undecoded.
    const std::string body =
        "preamble\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"audio\"\r\n"
        "Content-Type: audio/webm\r\n\r\n"
        "not a file\r\n"
        "--XyZ  \r\n"
        "Content-Disposition: form-data; name=\"a\"; filename=\"\"\r\n\r\n"
        "line\r\n--XyQ\r\n-\r\n--Xy\r\n"
        "--XyZ\r\n"
        "CONTENT-DISPOSITION: form-data; filename*=UTF-8''b%C3%A1.webm; name=b\r\n"
        "content-type: audio/ogg\r\n\r\n"
        "\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"q\\\"x;y\"; filename=\"blob\"\r\n\r\n"
        "\r\n--XyZ--\r\nepilogue --XyZ\r\n";
    const std::vector<std::string> expected = {
        "audio|-|audio/webm|not a file",
        "a|||line\r\n--XyQ\r\n-\r\n--Xy",
        "b|UTF-8''b%C3%A1.webm|audio/ogg|",
        "q\"x;y|blob||",
    };
    // Slice 1 cuts between all neighbouring bytes, so delimiters, headers and line breaks are
    // split too; 0 is the uncut reference.
    for (std::size_t slice : {0, 1, 2, 3, 7, 64}) {
        SCOPED_TRACE(slice);
        MultipartReader reader = read_in_slices(body, slice);
        EXPECT_TRUE(reader.finished());
        EXPECT_EQ(reader.parts(), 4u);
        EXPECT_FALSE(reader.error());
        // take_form consumes the reader, so the state checks come first.
        EXPECT_EQ(summary(std::move(reader).take_form()), expected);
    }
}

TEST(Multipart, BrokenAndUnfinishedBodies) {
    MultipartReader unfinished("XyZ");
    EXPECT_TRUE(unfinished.feed("--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nabc"));
    // A cut-off body raises no feed error; finished() tells it apart, and its open part already
    // counts.
    EXPECT_FALSE(unfinished.finished());
    EXPECT_EQ(unfinished.parts(), 1u);

    MultipartReader endless_headers("XyZ");
    EXPECT_TRUE(endless_headers.feed("--XyZ\r\nX-A: "));
    EXPECT_FALSE(endless_headers.feed(std::string(70000, 'a')));

    MultipartReader junk_after_delimiter("XyZ");
    EXPECT_FALSE(junk_after_delimiter.feed("--XyZjunk\r\n\r\n"));

    MultipartReader no_delimiter("XyZ");
    EXPECT_TRUE(no_delimiter.feed("just text, no parts"));
    EXPECT_FALSE(no_delimiter.finished());
    EXPECT_EQ(no_delimiter.parts(), 0u);
}

TEST(Multipart, BoundaryOfTheContentType) {
    // An empty boundary value yields nullopt just like a missing parameter, and a quoted value may
    // hold a semicolon.
    struct Case {
        const char* content_type;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=----abc", "----abc"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
    }
}

}  // namespace
}  // namespace tavolin
