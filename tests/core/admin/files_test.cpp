// The main page, program-folder files, uploads and the file answers, over real HTTP.

#include "core/admin/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixed_time_zone.h"
#include "tests/support/raw_http.h"
#include "tests/support/sandbox.h"

namespace tavolin {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::FixedTimeZone;
using testing::Reply;

// A file that cannot be opened gives an empty string instead of an error, so a comparison with
// expected non-empty content also proves that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Test content with each byte value from 0 to 255, including NUL, CR and LF, so any text
// conversion or early stop on the way shows up as a difference.
std::string every_byte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Lines that look like the start of a part, but are not the client's delimiter.
    return bytes + "\r\n--tavolinboundary\r\nContent-Disposition: form-data\r\n\r\n--" + bytes;
}

// Used for each refused or unknown file, so that a refusal looks the same as a file that is not
// there.
void expect_404_page(const Reply& reply) {
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(reply.body.find("404"), std::string::npos) << reply.body;
}

// Deriving from the server fixture as well lets the tests use client, server, sandbox and login_as
// directly. GoogleTest builds a new object for each test, so no uploads carry over.
struct FilesTest : ::testing::Test, testing::ServerFixture {
    const fs::path& base() { return sandbox.app().folders.base_dir; }
    const fs::path& uploads() { return sandbox.app().folders.upload_folder; }

    // The route looks for the part named "file"; the refusal tests build their parts by hand to
    // depart from that.
    Reply upload(const std::string& filename, const std::string& content) {
        return client.post_multipart("/api/upload", {{"file", filename, content}});
    }

    // Uploads and returns the stored name, checking the answer's shape.
    std::string upload_ok(const std::string& filename, const std::string& content) {
        const Reply reply = upload(filename, content);
        EXPECT_EQ(reply.status, 200) << reply.body;
        const Json answer = reply.json();
        const std::string name = answer.value("arquivo", "");
        // The name cannot be known beforehand, so it is taken from the answer and put back into
        // the expected text. This pins the remaining bytes and makes sure that the url points to
        // the same name.
        EXPECT_EQ(reply.body, "{\"arquivo\":\"" + name +
                                  "\",\"msg\":\"Sucesso\",\"url\":\"/uploads/" + name + "\"}\n");
        return name;
    }

    std::set<std::string> stored_names() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(uploads())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(FilesTest, IndexServesTheMainPageOrTheFallbackText) {
    // No page has been written yet. The fallback is still a 200 HTML answer, not an error status.
    const Reply missing = client.get("/");
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(missing.body, "Erro ao carregar sistema.html");

    const std::string page = "<!doctype html><h1>Clínica Tavolin</h1>\n";
    sandbox.write_base_file("sistema.html", page);
    const Reply present = client.get("/");
    EXPECT_EQ(present.status, 200);
    EXPECT_EQ(present.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(present.body, page);

    // Anything else that stops the page from being read gives the same text.
    fs::remove(base() / "sistema.html");
    // A folder with the page's name exists but cannot be read as a file, which is a different
    // failure from a missing page.
    fs::create_directory(base() / "sistema.html");
    const Reply folder = client.get("/");
    EXPECT_EQ(folder.status, 200);
    EXPECT_EQ(folder.body, "Erro ao carregar sistema.html");
}

TEST_F(FilesTest, StaticServesFilesDirectlyInsideTheProgramFolder) {
    struct Case {
        std::string name, content, content_type;
    };
    // The type follows the extension, and a name without one, such as LEIAME, falls back to
    // application/octet-stream. The image holds arbitrary bytes, so its type cannot have come from
    // the content.
    const Case cases[] = {
        {"tv.html", "<html>painel</html>", "text/html; charset=utf-8"},
        {"receita.png", every_byte(), "image/png"},
        {"estilo.css", "body{}", "text/css; charset=utf-8"},
        {"app.js", "let a;", "text/javascript; charset=utf-8"},
        {"LEIAME", "texto", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write_base_file(c.name, c.content);
        const Reply reply = client.get("/static/" + c.name);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), c.content_type);
        EXPECT_EQ(reply.body, c.content);
        // Program files are shown in the browser even when they are HTML or scripts; uploaded
        // files of those types are sent as downloads.
        EXPECT_FALSE(reply.has_header("Content-Disposition"));
        // Counting catches a second Cache-Control header, which reading a single value could miss.
        EXPECT_EQ(reply.header_count("Cache-Control"), 1u);
        EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=0");
        EXPECT_EQ(reply.header("Pragma"), "no-cache");
        EXPECT_EQ(reply.header("Expires"), "0");
    }
    expect_404_page(client.get("/static/nao_existe.png"));
    fs::create_directory(base() / "sub");
    // The file does exist, so the 404 shows that subfolders are not served.
    write_file(base() / "sub" / "x.txt", "x");
    expect_404_page(client.get("/static/sub/x.txt"));
    expect_404_page(client.get("/static/sub"));
}

TEST_F(FilesTest, UnsafeNamesAre404EvenWhenTheyNameAFile) {
    write_file(sandbox.root() / "segredo.txt", "segredo");
    // These two files really exist under a name with a backslash, so a 404 for a%5Cb comes from
    // refusing the name and not from failing to find it.
    write_file(base() / "a\\b", "barra invertida");
    write_file(uploads() / "a\\b", "barra invertida");
    // The same few names in several spellings, since a check made before percent-decoding would
    // let some through: %2e is a dot, %2F a slash, %5C a backslash and %00 a NUL byte.
    const std::string names[] = {
        "..",
        "%2e%2e",
        "%2E%2E",
        ".",
        "a%5Cb",
        "a\\b",
        "%5C",
        "..%2Fsegredo.txt",
        "..%5Csegredo.txt",
        "%2Fetc%2Fpasswd",
        "%00",
        "segredo.txt%00",
    };
    for (const std::string folder : {"/static/", "/uploads/"}) {
        for (const auto& name : names) {
            SCOPED_TRACE(folder + name);
            expect_404_page(client.get(folder + name));
        }
    }
}

TEST_F(FilesTest, UploadRoundTripKeepsTheBytes) {
    login_as("maria", "user");
    const std::string content = every_byte();
    const std::string name = upload_ok("exame.pdf", content);

    std::smatch parts;
    // The name is made of a 14-digit local time, an underscore, the Unix time and the extension.
    // The two numbers must describe the same second, so one is recomputed from the other below.
    ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"(([0-9]{14})_([0-9]+)\.pdf)"))) << name;
    // The local time of the stamp is the Unix time after it.
    const std::time_t unix_time = std::stoll(parts[2].str());
    std::tm local{};
    localtime_r(&unix_time, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    EXPECT_EQ(parts[1].str(), stamp);
    // Two minutes of tolerance covers a slow run and still proves that the name uses the current
    // time.
    EXPECT_LT(std::abs(unix_time - std::time(nullptr)), 120);

    EXPECT_EQ(read_file(uploads() / name), content);
    // A new client has no session cookie, so this also shows that uploaded files can be read
    // without logging in.
    Client anyone(server.port());
    const Reply served = anyone.get("/uploads/" + name);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.header("Content-Type"), "application/pdf");
    EXPECT_EQ(served.body, content);
    expect_404_page(anyone.get("/uploads/20250101000000_1735689600.pdf"));
}

TEST_F(FilesTest, UploadRefusals) {
    // Without a session the frame refuses before anything is read.
    const Reply anonymous = upload("a.png", "x");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "{\"erro\":\"Acesso negado\"}\n");

    login_as("maria", "user");
    struct Case {
        std::string name;
        std::vector<Client::Part> parts;
        std::string answer;
    };
    const std::string none = "{\"erro\":\"Nenhum arquivo enviado\"}\n";
    // A missing "file" part and a "file" part with an empty file name get different messages. A
    // field sent without any file name counts as missing, and the part is found by its name, not
    // by its position.
    const Case cases[] = {
        {"file part under another name", {{"arquivo", "a.png", "x"}}, none},
        {"a plain field named file", {{"file", std::nullopt, "x"}}, none},
        {"no parts", {}, none},
        {"empty file name", {{"file", "", "x"}}, "{\"erro\":\"Nome vazio\"}\n"},
        {"empty name after another part",
         {{"outro", "b.png", "y"}, {"file", "", "x"}},
         "{\"erro\":\"Nome vazio\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = client.post_multipart("/api/upload", c.parts);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.answer);
    }
    // A body that is not multipart gets the same answer as a form without a file.
    const Reply json = client.post_json("/api/upload", {{"file", "a.png"}});
    EXPECT_EQ(json.status, 400);
    EXPECT_EQ(json.body, none);
    // Checked once at the end, so it covers each refusal above.
    EXPECT_TRUE(stored_names().empty());
}

TEST_F(FilesTest, EmptyFileWithANameIsStored) {
    // Empty content is accepted; it is the empty file name that gets refused.
    login_as("maria", "user");
    const std::string name = upload_ok("vazio.txt", "");
    EXPECT_TRUE(name.ends_with(".txt")) << name;
    EXPECT_EQ(fs::file_size(uploads() / name), 0u);
    const Reply served = client.get("/uploads/" + name);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "");
}

// Guards against storing a file whose body was cut short: the client announced more bytes
// than it sent and went away.
TEST_F(FilesTest, AnUploadCutShortStoresNothing) {
    login_as("maria", "user");
    const std::string part =
        "--fronteira\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\n" +
        std::string(1000, 'x');
    testing::RawConnection raw(server.port());
    // The announced length is 100000, but little more than 1000 bytes follow, without the closing
    // delimiter. The session cookie is needed to get past the 401 check and reach the reading of
    // the body.
    raw.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: tavolin_session=" +
             *client.cookie() +
             "\r\nContent-Type: multipart/form-data; boundary=fronteira\r\n"
             "Content-Length: 100000\r\n\r\n" +
             part);
    // Ends the sending side, so the server sees the end of the data instead of waiting for the
    // rest, while its answer can still be read.
    raw.finish_sending();
    // The server answers 400 or just closes; either way it is done with the request.
    const auto reply = raw.read_reply();
    if (reply) {
        EXPECT_EQ(reply->status, 400);
    }
    EXPECT_TRUE(stored_names().empty());
}

// The local clock is fixed to three hours behind UTC for the table below.
TEST(UploadName, StampUnixTimeAndExtensionOfTheSentName) {
    // In this POSIX notation the number counts hours west of Greenwich, so 3 means UTC-3 and
    // 17:03:07 UTC becomes 14:03:07. It has to be set before any name is built, as the stamp is in
    // local time.
    const FixedTimeZone zone("<-03>3");
    using namespace std::chrono;
    // 14:03:07 on 5 March 2025, local time.
    const system_clock::time_point at{seconds(1741194187)};
    struct Case {
        std::string sent, stored;
    };
    // The extension runs from the last dot, with its case and accents kept. Leading dots do not
    // start one: ".config" has none, but ".config.bak" gives ".bak". Folders are cut off first, at
    // both kinds of slash, so the dot in "pasta.v2/LEIAME" does not count. A final dot is kept as
    // it is.
    const Case cases[] = {
        {"exame.PDF", "20250305140307_1741194187.PDF"},
        {"README", "20250305140307_1741194187"},
        {"foto.JPG", "20250305140307_1741194187.JPG"},
        {"arquivo.tar.gz", "20250305140307_1741194187.gz"},
        {"LEIAME", "20250305140307_1741194187"},
        {".config", "20250305140307_1741194187"},
        {"..config", "20250305140307_1741194187"},
        {".config.bak", "20250305140307_1741194187.bak"},
        {"final.", "20250305140307_1741194187."},
        {"pasta.v2/LEIAME", "20250305140307_1741194187"},
        {"pasta/foto.png", "20250305140307_1741194187.png"},
        {"C:\\fakepath\\Foto.Jpeg", "20250305140307_1741194187.Jpeg"},
        {"relatório.pdf", "20250305140307_1741194187.pdf"},
        {"nome.ção", "20250305140307_1741194187.ção"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(upload_name(c.sent, at), c.stored);
    }
    // The fraction of the second is cut off, in both pieces.
    EXPECT_EQ(upload_name("a.png", at + milliseconds(999)), "20250305140307_1741194187.png");
    EXPECT_EQ(upload_name("a.png", at + seconds(1)), "20250305140308_1741194188.png");
    // Midnight rolls the local date, not the UTC one.
    const system_clock::time_point utc_midnight{seconds(1741219200)};  // 6 March 00:00 UTC
    // At midnight UTC it is still 21:00 on 5 March locally, so the stamp stays on the 5th while
    // the Unix time is already that of the 6th.
    EXPECT_EQ(upload_name("a.png", utc_midnight), "20250305210000_1741219200.png");
}

TEST_F(FilesTest, ExtensionsAsSentThroughTheRoute) {
    login_as("maria", "user");
    struct Case {
        std::string sent;
        std::string pattern;
    };
    // Uploads in the same second as an earlier one take a suffix before the extension.
    const Case cases[] = {
        {"foto.JPG", R"([0-9]{14}_[0-9]+(_[0-9]+)?\.JPG)"},
        {"arquivo.tar.gz", R"([0-9]{14}_[0-9]+(_[0-9]+)?\.gz)"},
        {"LEIAME", R"([0-9]{14}_[0-9]+(_[0-9]+)?)"},
        {".config", R"([0-9]{14}_[0-9]+(_[0-9]+)?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::string name = upload_ok(c.sent, "conteudo de " + c.sent);
        EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
        // The content includes the name as sent, so an answer with another case's file would be
        // noticed.
        EXPECT_EQ(client.get("/uploads/" + name).body, "conteudo de " + c.sent);
    }
}

// Upload names repeat within a second; a later upload must not replace an earlier file.
TEST_F(FilesTest, UploadsThatWouldShareANameKeepTheirOwnFiles) {
    login_as("maria", "user");
    // Files already holding every name a.png could get in the next seconds.
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    // Fills 33 names, from two seconds ago to thirty seconds ahead, so an upload within that time
    // finds its plain name taken.
    for (int s = -2; s <= 30; ++s) {
        const std::string name = upload_name("a.png", now + std::chrono::seconds(s));
        write_file(uploads() / name, "antigo " + name);
        taken.insert(name);
    }
    const std::string a = upload_ok("a.png", "novo a");
    const std::string b = upload_ok("b.png", "novo b");
    // Both uploads have the same extension, so in the same second they compete with each other as
    // well as with the old files.
    EXPECT_NE(a, b);
    EXPECT_FALSE(taken.count(a)) << a;
    EXPECT_FALSE(taken.count(b)) << b;
    EXPECT_TRUE(a.ends_with(".png") && b.ends_with(".png")) << a << " " << b;
    EXPECT_EQ(client.get("/uploads/" + a).body, "novo a");
    EXPECT_EQ(client.get("/uploads/" + b).body, "novo b");
    // The old files must keep their bytes; a distinct name in the answer would not prove that by
    // itself.
    for (const auto& name : taken) EXPECT_EQ(read_file(uploads() / name), "antigo " + name);
}

TEST_F(FilesTest, ConcurrentUploadsEachGetTheirOwnName) {
    login_as("maria", "user");
    // Copied before the threads start, so none of them touches the shared client. They share one
    // session, but each uses its own connection.
    const std::string cookie = *client.cookie();
    constexpr int kUploads = 12;
    std::vector<std::string> names(kUploads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploads; ++i) {
        threads.emplace_back([&, i] {
            Client own(server.port());
            own.cookie() = cookie;
            const Reply reply = own.post_multipart(
                "/api/upload", {{"file", "x.png", "arquivo " + std::to_string(i)}});
            // Each thread writes to its own element of a vector that never changes size, so no
            // lock is needed. A failed upload leaves its name empty, to be reported after the
            // join.
            if (reply.status == 200) names[i] = reply.json()["arquivo"].get<std::string>();
        });
    }
    for (auto& t : threads) t.join();
    // Two uploads with the same name make the set smaller. A single failure would not, as one
    // empty name is still distinct, so the loop below also checks for empty names.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), std::size_t{kUploads});
    for (int i = 0; i < kUploads; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_FALSE(names[i].empty());
        EXPECT_EQ(read_file(uploads() / names[i]), "arquivo " + std::to_string(i));
    }
}

TEST_F(FilesTest, UploadedPagesDownloadAndImagesShowInline) {
    login_as("maria", "user");
    struct Case {
        std::string sent, content_type;
        bool attachment;
    };
    // Types that can run script or be opened as a page, and plain text too, are sent as downloads,
    // while images and PDF are shown in place. The extension is matched without regard to case, so
    // foto.JPG is image/jpeg.
    const Case cases[] = {
        {"pagina.html", "text/html; charset=utf-8", true},
        {"script.js", "text/javascript; charset=utf-8", true},
        {"desenho.svg", "image/svg+xml", true},
        {"notas.txt", "text/plain; charset=utf-8", true},
        {"foto.png", "image/png", false},
        {"foto.JPG", "image/jpeg", false},
        {"laudo.pdf", "application/pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // Each file gets the same script text whatever its extension, so the type must come from
        // the name. The nosniff header then keeps a browser from treating the fake image as a
        // page.
        const std::string name = upload_ok(c.sent, "<script>alert(1)</script>");
        const Reply served = client.get("/uploads/" + name);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.header("Content-Type"), c.content_type);
        EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
        if (c.attachment) {
            // The download is offered under the stored name, not the name the user sent.
            EXPECT_EQ(served.header("Content-Disposition"), "attachment; filename=" + name);
        } else {
            EXPECT_FALSE(served.has_header("Content-Disposition"));
        }
    }
}

TEST_F(FilesTest, ConditionalRequestsAnswer304) {
    sandbox.write_base_file("dados.txt", "0123456789");
    // The first answer supplies the file's real ETag and date, from which the cases below are
    // built.
    const Reply first = client.get("/static/dados.txt");
    const std::string etag = first.header("ETag");
    const std::string modified = first.header("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    struct Case {
        std::string name;
        std::multimap<std::string, std::string> headers;
        int status;
    };
    // A 304 is due when the ETag matches, alone, in a list or through "*", or when the file has
    // not changed since the given date. The 2001 date is older than the file, so the full content
    // is sent.
    const Case cases[] = {
        {"same ETag", {{"If-None-Match", etag}}, 304},
        {"ETag in a list", {{"If-None-Match", "\"outro\", " + etag}}, 304},
        {"any ETag", {{"If-None-Match", "*"}}, 304},
        {"other ETag", {{"If-None-Match", "\"outro\""}}, 200},
        {"not modified since", {{"If-Modified-Since", modified}}, 304},
        {"modified since", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200},
        // The ETag decides when both are sent.
        {"other ETag, old date",
         {{"If-None-Match", "\"outro\""}, {"If-Modified-Since", modified}},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = client.get("/static/dados.txt", c.headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.status == 304 ? "" : "0123456789");
        // The caching headers must be there once on a 304 as well as on a 200.
        EXPECT_EQ(reply.header_count("Cache-Control"), 1u);
        EXPECT_EQ(reply.header("Expires"), "0");
    }
    // A changed file no longer matches.
    sandbox.write_base_file("dados.txt", "abcdefghijklmnop");
    // The new text has 16 bytes instead of 10, so the two versions differ in size even if both
    // were written at nearly the same time.
    EXPECT_EQ(client.get("/static/dados.txt", {{"If-None-Match", etag}}).status, 200);
}

TEST_F(FilesTest, ByteRangesOfAFile) {
    sandbox.write_base_file("dados.txt", "0123456789");
    const std::string etag = client.get("/static/dados.txt").header("ETag");
    struct Case {
        std::string range;
        std::string if_range;
        int status;
        std::string body;
        std::string content_range;
    };
    // Both ends of a range are included, so 2-5 is four bytes. An end past the file is cut to byte
    // 9, and "-30" covers all ten bytes but is still a 206. Starting at byte 10 is past the end
    // and gives 416. Several ranges at once, or an If-Range value that does not match, give the
    // whole file with 200.
    const Case cases[] = {
        {"bytes=2-5", "", 206, "2345", "bytes 2-5/10"},
        {"bytes=0-0", "", 206, "0", "bytes 0-0/10"},
        {"bytes=7-", "", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", "", 206, "789", "bytes 7-9/10"},
        {"bytes=-30", "", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=8-100", "", 206, "89", "bytes 8-9/10"},
        {"bytes=2-5", etag, 206, "2345", "bytes 2-5/10"},
        {"bytes=2-5", "\"outro\"", 200, "0123456789", ""},
        {"bytes=0-1,4-5", "", 200, "0123456789", ""},
        {"bytes=10-12", "", 416, "", "bytes */10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range + " " + c.if_range);
        std::multimap<std::string, std::string> headers = {{"Range", c.range}};
        if (!c.if_range.empty()) headers.emplace("If-Range", c.if_range);
        const Reply reply = client.get("/static/dados.txt", headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Range"), c.content_range);
        EXPECT_EQ(reply.header_count("Cache-Control"), 1u);
        if (c.status != 416) {
            EXPECT_EQ(reply.body, c.body);
            // The length is that of the part sent, 4 for bytes 2-5, and not the size of the file.
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
            EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }

    // Uploaded files too.
    login_as("maria", "user");
    const std::string name = upload_ok("trecho.png", "abcdefghij");
    const Reply part = client.get("/uploads/" + name, {{"Range", "bytes=3-4"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "de");
    EXPECT_EQ(part.header("Content-Range"), "bytes 3-4/10");
}

TEST_F(FilesTest, WriteErrorIsThe500Page) {
    login_as("maria", "user");
    // Without its folder the upload cannot be written, although the request itself is valid.
    fs::remove_all(uploads());
    ::testing::internal::CaptureStderr();
    const Reply reply = upload("a.png", "x");
    // Ends the capture before the checks, so their own messages reach the console. The error log
    // has to name the route that failed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(reply.body.find("500"), std::string::npos);
    EXPECT_NE(err.find("/api/upload"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavolin
